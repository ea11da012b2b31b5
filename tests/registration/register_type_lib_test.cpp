// registerTypeLib with type libraries compiled by widl for both platforms, checked in the real registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "windows_test_support.h"

namespace vanto::registration::testing {
namespace {

using Tree = std::vector<std::pair<std::wstring, std::wstring>>;

// Relative to a root key, so the same text serves under HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER.
const std::wstring kTypelib = L"Software\\Classes\\Typelib";
// The IDL writes it in upper case.
const std::wstring kLibid = L"{3c6a1f0e-7b2d-4e19-9a5c-d1e2f3a4b5c6}";
const std::wstring kLibidKey = kTypelib + L"\\" + kLibid;

// Works on its own copy and orders by key path, then value, so two trees compare equal whatever
// order the registry lists the keys in.
Tree sorted(Tree tree) {
  std::sort(tree.begin(), tree.end());
  return tree;
}

// Has the shape registryTree returns: each path relative to the LIBID key, paired with its default
// value, and empty text where a key has none. A platform key of the other bitness counts as a
// difference, because the whole tree is compared.
Tree expectedTree(const std::wstring& name, const std::wstring& platform, const std::wstring& path) {
  // HELPDIR is expected without a trailing backslash: C:\t\a.tlb gives C:\t. The path must contain
  // a backslash, otherwise the whole text would be taken as the folder.
  const std::wstring folder = path.substr(0, path.rfind(L'\\'));
  return sorted({{L"", L""},
                 {L"1.10", name},
                 {L"1.10\\0", L""},
                 {L"1.10\\0\\" + platform, path},
                 {L"1.10\\FLAGS", L"0"},
                 {L"1.10\\HELPDIR", folder}});
}

// The names of the keys directly below root\subkey, as stored.
std::vector<std::wstring> subkeyNames(HKEY root, const std::wstring& subkey, REGSAM view) {
  std::vector<std::wstring> names;
  HKEY key;
  // A missing key gives the same empty list as a key without subkeys.
  if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return names;
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    // The call reads this as the buffer size and overwrites it with the name's length, so it has
    // to be reset for each key. Registry key names have at most 255 characters, which leaves room
    // for the terminator.
    DWORD length = 256;
    if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  RegCloseKey(key);
  // The order is needed for the binary search in the tests and for comparing two listings with ==.
  std::sort(names.begin(), names.end());
  return names;
}

// Creates the missing keys along the path too and opens a key that already exists. The assertion
// leaves only this function, so a test calling it carries on after a failure.
void createKey(HKEY root, const std::wstring& subkey, REGSAM view) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(root, subkey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

class RegisterTypeLibTest : public ::testing::Test {
 protected:
  // Cleaning before the test as well as after it removes keys left by a run that was cut short.
  void SetUp() override { removeLibid(); }
  void TearDown() override { removeLibid(); }

  // Covers both roots and both views, since the tests write through each of them. Keys that are
  // absent are passed over, so it can be called at any point.
  static void removeLibid() {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
      for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) deleteRegistryTree(root, kLibidKey, view);
  }

  // The library and both .tlb files have to lie beside the test program.
  const std::wstring library_ = programFolder() + L"\\vantoenum.dll";
  const std::wstring tlb32_ = programFolder() + L"\\registration_test_win32.tlb";
  const std::wstring tlb64_ = programFolder() + L"\\registration_test_win64.tlb";
};

// Each platform's library is written through its own registry view (Software\Classes\Typelib itself is shared
// by both views, here as on current Windows, so the other view sees it too) with exactly the six keys, the LIBID stored in lower
// case, and the display name fixed by the platform, not taken from the library.
TEST_F(RegisterTypeLibTest, WritesTheSixKeysInThePlatformsView) {
  struct Case {
    std::wstring tlb;
    REGSAM view;
    std::wstring name, platform;
  };
  const std::vector<Case> cases = {
      {tlb32_, KEY_WOW64_32KEY, L"Vanto x86 Excel Object Library", L"win32"},
      {tlb64_, KEY_WOW64_64KEY, L"Vanto x64 Excel Object Library", L"win64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.platform.begin(), c.platform.end()));
    // Starts each platform from nothing, so the tree read below can only come from this round's
    // registration.
    removeLibid();
    ASSERT_TRUE(callRegisterTypeLib(library_, c.tlb.c_str()));
    EXPECT_EQ(sorted(registryTree(HKEY_LOCAL_MACHINE, kLibidKey, c.view)), expectedTree(c.name, c.platform, c.tlb));
    // This process runs elevated, so the registration belongs under HKEY_LOCAL_MACHINE and the
    // user's branch must stay untouched.
    EXPECT_FALSE(registryKeyExists(HKEY_CURRENT_USER, kLibidKey, c.view));
    const std::vector<std::wstring> names = subkeyNames(HKEY_LOCAL_MACHINE, kTypelib, c.view);
    // Opening a key ignores case and would succeed for an upper-case LIBID as well. Only the
    // listed names, compared exactly, show how the key was stored.
    EXPECT_TRUE(std::binary_search(names.begin(), names.end(), kLibid)) << "LIBID key not in lower case";
  }
}

// A second registration replaces everything below the LIBID: other versions and stray keys are gone.
TEST_F(RegisterTypeLibTest, ReregistrationRemovesStaleKeys) {
  // The leftovers are of three kinds: another version, the other platform with a deeper key under
  // the same version, and a key that is no version at all.
  createKey(HKEY_LOCAL_MACHINE, kLibidKey + L"\\9.9\\0\\win64", KEY_WOW64_64KEY);
  createKey(HKEY_LOCAL_MACHINE, kLibidKey + L"\\1.10\\0\\win32\\deeper", KEY_WOW64_64KEY);
  createKey(HKEY_LOCAL_MACHINE, kLibidKey + L"\\stray", KEY_WOW64_64KEY);
  ASSERT_TRUE(callRegisterTypeLib(library_, tlb64_.c_str()));
  // The first call has to clear foreign keys, the second the tree that the first one wrote. Both
  // must end in the same six keys.
  ASSERT_TRUE(callRegisterTypeLib(library_, tlb64_.c_str()));
  EXPECT_EQ(sorted(registryTree(HKEY_LOCAL_MACHINE, kLibidKey, KEY_WOW64_64KEY)),
            expectedTree(L"Vanto x64 Excel Object Library", L"win64", tlb64_));
}

// The bare file name is resolved against the current directory, and the tree must hold the same
// full path and HELPDIR as a registration with tlb64_ itself.
TEST_F(RegisterTypeLibTest, RegistersARelativePathWithItsFullPath) {
  wchar_t previous[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, previous);
  ASSERT_TRUE(SetCurrentDirectoryW(programFolder().c_str()));
  const bool registered = callRegisterTypeLib(library_, L"registration_test_win64.tlb");
  // The folder is restored before the result is asserted, because a failing ASSERT_TRUE returns at
  // once and would leave later tests in the changed directory.
  SetCurrentDirectoryW(previous);
  ASSERT_TRUE(registered);
  EXPECT_EQ(sorted(registryTree(HKEY_LOCAL_MACHINE, kLibidKey, KEY_WOW64_64KEY)),
            expectedTree(L"Vanto x64 Excel Object Library", L"win64", tlb64_));
}

// Without elevation the current user's Typelib key is the base; when it is missing nothing is created.
TEST_F(RegisterTypeLibTest, WritesBelowTheCurrentUserWhenNotElevated) {
  // Decides two things: whether the case of the missing base key can be tried at all, and whether
  // the key is the test's own to delete at the end. A Typelib key the user already had is kept.
  const bool hadUserTypelib = registryKeyExists(HKEY_CURRENT_USER, kTypelib);
  if (!hadUserTypelib) {
    EXPECT_EQ(runNonElevatedChild({L"registerTypeLib", library_, tlb32_}), kChildFalse);
    EXPECT_FALSE(registryKeyExists(HKEY_CURRENT_USER, kTypelib, KEY_WOW64_32KEY));
    EXPECT_FALSE(registryKeyExists(HKEY_CURRENT_USER, kTypelib, KEY_WOW64_64KEY));
    createKey(HKEY_CURRENT_USER, kTypelib, KEY_WOW64_64KEY);
    createKey(HKEY_CURRENT_USER, kTypelib, KEY_WOW64_32KEY);
  }
  EXPECT_EQ(runNonElevatedChild({L"registerTypeLib", library_, tlb32_}), kChildTrue);
  EXPECT_EQ(sorted(registryTree(HKEY_CURRENT_USER, kLibidKey, KEY_WOW64_32KEY)),
            expectedTree(L"Vanto x86 Excel Object Library", L"win32", tlb32_));
  EXPECT_EQ(runNonElevatedChild({L"registerTypeLib", library_, tlb64_}), kChildTrue);
  EXPECT_EQ(sorted(registryTree(HKEY_CURRENT_USER, kLibidKey, KEY_WOW64_64KEY)),
            expectedTree(L"Vanto x64 Excel Object Library", L"win64", tlb64_));
  // The child may write only to the user's branch, so neither view of the machine's branch may
  // show the LIBID after the two registrations.
  EXPECT_FALSE(registryKeyExists(HKEY_LOCAL_MACHINE, kLibidKey, KEY_WOW64_32KEY));
  EXPECT_FALSE(registryKeyExists(HKEY_LOCAL_MACHINE, kLibidKey, KEY_WOW64_64KEY));
  if (!hadUserTypelib) {
    removeLibid();
    deleteRegistryTree(HKEY_CURRENT_USER, kTypelib, KEY_WOW64_32KEY);
    deleteRegistryTree(HKEY_CURRENT_USER, kTypelib, KEY_WOW64_64KEY);
  }
}

// The MSFT header keeps the system kind in the low four bits of the word at offset 0x14.
constexpr std::size_t kSystemKindOffset = 0x14;

TEST_F(RegisterTypeLibTest, OtherSystemKindsGetNoNameAndNoPlatform) {
  ScratchFolder scratch(L"typelib");
  std::vector<unsigned char> bytes = readBytes(tlb32_);
  ASSERT_GT(bytes.size(), kSystemKindOffset);
  // Confirms the format first, so that the byte changed next really is the header field.
  ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "MSFT");
  // Replaces only the low four bits and keeps the rest of the byte: 0x41 would become 0x42.
  bytes[kSystemKindOffset] = static_cast<unsigned char>((bytes[kSystemKindOffset] & 0xF0) | 2);  // SYS_MAC
  const std::wstring path = scratch.path() + L"\\mac.tlb";
  writeBytes(path, bytes);
  ASSERT_TRUE(callRegisterTypeLib(library_, path.c_str()));
  // No view flag: the caller's own view.
  EXPECT_EQ(registryDefault(HKEY_LOCAL_MACHINE, kLibidKey + L"\\1.10"), std::wstring());
  EXPECT_FALSE(registryKeyExists(HKEY_LOCAL_MACHINE, kLibidKey + L"\\1.10\\0\\win32"));
  EXPECT_EQ(registryDefault(HKEY_LOCAL_MACHINE, kLibidKey + L"\\1.10\\HELPDIR"), scratch.path());
}

// Bad input gives false and writes nothing.
TEST_F(RegisterTypeLibTest, RefusesBadInputWithoutWriting) {
  ScratchFolder scratch(L"typelib");
  const std::vector<unsigned char> good = readBytes(tlb64_);
  writeBytes(scratch.path() + L"\\garbage.tlb", std::vector<unsigned char>(600, 0x5A));
  // This half still begins with a genuine header, so it has to be refused for its missing content
  // and not for its signature.
  writeBytes(scratch.path() + L"\\half.tlb", std::vector<unsigned char>(good.begin(), good.begin() + good.size() / 2));
  writeBytes(scratch.path() + L"\\empty.tlb", {});
  scratch.folder(L"folder.tlb");
  const std::vector<std::wstring> cases = {
      L"",
      scratch.path() + L"\\missing.tlb",
      scratch.path() + L"\\folder.tlb",
      scratch.path() + L"\\garbage.tlb",
      scratch.path() + L"\\half.tlb",
      scratch.path() + L"\\empty.tlb",
      scratch.path() + L"\\" + std::wstring(5000, L'b') + L".tlb",
  };
  // Comparing all names below Typelib also catches a key written under some other LIBID, which a
  // look at kLibid alone would miss.
  const auto before32 = subkeyNames(HKEY_LOCAL_MACHINE, kTypelib, KEY_WOW64_32KEY);
  const auto before64 = subkeyNames(HKEY_LOCAL_MACHINE, kTypelib, KEY_WOW64_64KEY);
  for (const std::wstring& path : cases) {
    // Traces the length instead of the path, since one of the paths has more than 5000 characters.
    SCOPED_TRACE(::testing::Message() << "path of " << path.size() << " characters");
    EXPECT_FALSE(callRegisterTypeLib(library_, path.c_str()));
  }
  // Null stands apart from the table because a std::wstring cannot hold it.
  EXPECT_FALSE(callRegisterTypeLib(library_, nullptr));
  EXPECT_EQ(subkeyNames(HKEY_LOCAL_MACHINE, kTypelib, KEY_WOW64_32KEY), before32);
  EXPECT_EQ(subkeyNames(HKEY_LOCAL_MACHINE, kTypelib, KEY_WOW64_64KEY), before64);
}

}  // namespace
}  // namespace vanto::registration::testing
