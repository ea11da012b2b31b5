// Registration through the real regsvr32 (32-bit) and the real registry: the layout after registering, what a
// second registration rebuilds, what unregistration removes and keeps; the locale switch; and a malformed
// script that writes nothing.
#include <gtest/gtest.h>

#include "com/registry_script_runner.h"
#include "selector_test_support.h"

namespace vanto::selector::test {
namespace {

// Registry lookups ignore case but the comparisons of value data do not, so the braced texts must
// keep the exact letter case that registration writes.
const std::wstring kClsid = L"{5e2b7c41-83d0-4f6a-9b1e-2c7d40a9f318}";
const std::wstring kAppId = L"{4F7A2D19-B60C-4E83-A5F1-0C39D7E2846B}";
const std::wstring kClsidKey = L"CLSID\\" + kClsid;

// One string value that registration must leave behind. A missing key, a missing value or a type
// other than REG_SZ needs no field of its own, because stringValue turns each into a marker text
// that differs from data.
struct Entry {
  HKEY root;
  std::wstring key;
  const wchar_t* name;  // nullptr: the default value
  std::wstring data;
};

// Built anew on each call because the two path entries depend on where the test program runs. The
// AppID entries are looked up under HKEY_CURRENT_USER, all others under HKEY_CLASSES_ROOT, and the
// TypeLib entries reuse the text of kAppId.
std::vector<Entry> expectedLayout() {
  return {
      {HKEY_CLASSES_ROOT, L"VantoSelector.Selector32.2", nullptr, L"CSelector Object"},
      {HKEY_CLASSES_ROOT, L"VantoSelector.Selector32.2\\CLSID", nullptr, kClsid},
      {HKEY_CLASSES_ROOT, L"VantoSelector.Selector32", nullptr, L"CSelector Object"},
      {HKEY_CLASSES_ROOT, L"VantoSelector.Selector32\\CLSID", nullptr, kClsid},
      {HKEY_CLASSES_ROOT, L"VantoSelector.Selector32\\CurVer", nullptr, L"VantoSelector.Selector32.2"},
      {HKEY_CLASSES_ROOT, kClsidKey, nullptr, L"CSelector Object"},
      {HKEY_CLASSES_ROOT, kClsidKey, L"AppID", kAppId},
      {HKEY_CLASSES_ROOT, kClsidKey + L"\\ProgID", nullptr, L"VantoSelector.Selector32.2"},
      {HKEY_CLASSES_ROOT, kClsidKey + L"\\VersionIndependentProgID", nullptr, L"VantoSelector.Selector32"},
      {HKEY_CLASSES_ROOT, kClsidKey + L"\\InprocServer32", nullptr, selectorDllPath()},
      {HKEY_CLASSES_ROOT, kClsidKey + L"\\InprocServer32", L"ThreadingModel", L"apartment"},
      {HKEY_CLASSES_ROOT, kClsidKey + L"\\TypeLib", nullptr, kAppId},
      {HKEY_CURRENT_USER, L"AppID\\" + kAppId, nullptr, L"VantoSelector"},
      {HKEY_CURRENT_USER, L"AppID\\VantoSelector.DLL", L"AppID", kAppId},
      {HKEY_CLASSES_ROOT, L"TypeLib\\" + kAppId + L"\\1.0", nullptr, L"VantoSelector x86 2.0 Type Library"},
      {HKEY_CLASSES_ROOT, L"TypeLib\\" + kAppId + L"\\1.0\\0\\win32", nullptr, selectorDllPath()},
  };
}

// Uses EXPECT so that one run reports each wrong entry with its key and value name, instead of
// stopping at the first.
void expectRegisteredLayout() {
  for (const auto& e : expectedLayout()) {
    EXPECT_EQ(narrow(stringValue(e.root, e.key, e.name)), narrow(e.data))
        << narrow(e.key) << " / " << (e.name ? narrow(e.name) : "(default)");
  }
  // Both checks are needed: stringValue gives "<missing>" for an absent key as well as for an
  // absent default value, so only the keyExists line proves that the key is there and merely has
  // no default.
  EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, kClsidKey + L"\\Programmable"));
  EXPECT_EQ(narrow(stringValue(HKEY_CLASSES_ROOT, kClsidKey + L"\\Programmable", nullptr)), "<missing>");
}

// RegCreateKeyExW opens the key if it exists and otherwise creates it with any missing parents.
// The ASSERT needs a void function and, when it fails, leaves only this helper, not the calling
// test.
void createKeyWithValue(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
  const wchar_t data[] = L"stray";
  RegSetValueExW(key, L"Stray", 0, REG_SZ, reinterpret_cast<const BYTE*>(data), sizeof data);
  RegCloseKey(key);
}

TEST(SelectorRegistration, Regsvr32WritesRebuildsAndRemovesTheLayout) {
  ASSERT_EQ(regsvr32(false), 0u);
  expectRegisteredLayout();

  // A second registration rebuilds the CLSID key (ForceRemove) but leaves additions below a ProgID key.
  createKeyWithValue(HKEY_CLASSES_ROOT, kClsidKey + L"\\Stray");
  // The first registration already made this key, so here it is only opened and given a value
  // named Stray.
  createKeyWithValue(HKEY_CLASSES_ROOT, kClsidKey + L"\\Programmable");
  createKeyWithValue(HKEY_CLASSES_ROOT, L"VantoSelector.Selector32\\Stray");
  ASSERT_EQ(regsvr32(false), 0u);
  expectRegisteredLayout();
  EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, kClsidKey + L"\\Stray"));
  EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, L"VantoSelector.Selector32\\Stray"));

  ASSERT_EQ(regsvr32(true), 0u);
  // VantoSelector.Selector32 still holds the Stray subkey at this point, so its absence shows that
  // unregistration deletes the whole tree and not just the keys that registration wrote.
  EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, L"VantoSelector.Selector32.2"));
  EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, L"VantoSelector.Selector32"));
  EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, kClsidKey));
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, L"AppID\\" + kAppId));
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, L"AppID\\VantoSelector.DLL"));
  EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, L"TypeLib\\" + kAppId + L"\\1.0"));
  // CLSID and AppID are parents shared with other components. Removing them along with the
  // selector's own entries would unregister unrelated software.
  EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, L"CLSID"));
  EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, L"AppID"));
}

// Calls the DLL's exports on the test's own thread, since a locale left changed inside a separate
// regsvr32 process could not be seen from here.
TEST(SelectorRegistration, InProcessCallsRestoreTheThreadLocale) {
  HMODULE dll = LoadLibraryW(selectorDllPath().c_str());
  ASSERT_NE(dll, nullptr);
  auto reg = reinterpret_cast<HRESULT(WINAPI*)()>(GetProcAddress(dll, "DllRegisterServer"));
  auto unreg = reinterpret_cast<HRESULT(WINAPI*)()>(GetProcAddress(dll, "DllUnregisterServer"));
  // Both exports are checked before either is called, because GetProcAddress gives null for a name
  // the DLL does not export.
  ASSERT_TRUE(reg && unreg);
  const LCID german = MAKELCID(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), SORT_DEFAULT);
  ASSERT_TRUE(SetThreadLocale(german));
  EXPECT_EQ(reg(), S_OK);
  EXPECT_EQ(GetThreadLocale(), german);
  // The server must record the path of its own module. Here the host is the test program, so a
  // path taken from the process would show up as a mismatch.
  EXPECT_EQ(narrow(stringValue(HKEY_CLASSES_ROOT, kClsidKey + L"\\InprocServer32", nullptr)),
            narrow(selectorDllPath()));
  EXPECT_EQ(unreg(), S_OK);
  EXPECT_EQ(GetThreadLocale(), german);
  EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, kClsidKey));
  // Unregistering again: the keys are gone, which is no error for the scripts; the type library step
  // reports that nothing is registered.
  EXPECT_NE(unreg(), S_OK);
  FreeLibrary(dll);
}

TEST(SelectorRegistryScript, MalformedScriptWritesNothing) {
  using namespace vanto::selector::com;
  // Clears what an earlier run may have left, or the final absence check could fail for the wrong
  // reason. The result is ignored because the key is normally not there.
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\VantoScriptTest");
  RegistryReplacements none;
  // The first HKCU block is complete and valid and only the second breaks off after its type
  // letter. A runner that wrote while parsing would already have created VantoScriptTest, so its
  // absence shows that the whole script is parsed before anything is written.
  HRESULT hr = runRegistryScript(u"HKCU { Software { VantoScriptTest = s 'x' } } HKCU { Broken = s ", none,
                                 RegistryScriptMode::Register);
  EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, L"Software\\VantoScriptTest"));
}

TEST(SelectorRegistryScript, NoRemoveKeysStayAndOthersGoWithTheirTrees) {
  using namespace vanto::selector::com;
  const char16_t* script =
      u"HKCU { NoRemove Software { NoRemove VantoScriptTest { Inner = s 'a' { val N = d 7 Deep { } } "
      u"ForceRemove Fresh } } }";
  RegistryReplacements none;
  ASSERT_EQ(runRegistryScript(script, none, RegistryScriptMode::Register), S_OK);
  EXPECT_EQ(narrow(stringValue(HKEY_CURRENT_USER, L"Software\\VantoScriptTest\\Inner", nullptr)), "a");
  EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, L"Software\\VantoScriptTest\\Inner\\Deep"));
  // Extra is not named in the script. Inner can only disappear on unregistration if its subtree is
  // deleted along with it.
  createKeyWithValue(HKEY_CURRENT_USER, L"Software\\VantoScriptTest\\Inner\\Extra");
  ASSERT_EQ(runRegistryScript(script, none, RegistryScriptMode::Unregister), S_OK);
  EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, L"Software\\VantoScriptTest"));
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, L"Software\\VantoScriptTest\\Inner"));
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, L"Software\\VantoScriptTest\\Fresh"));
  // Already gone: still success.
  EXPECT_EQ(runRegistryScript(script, none, RegistryScriptMode::Unregister), S_OK);
  // NoRemove makes the script keep this key, so the test has to delete it itself.
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\VantoScriptTest");
}

}  // namespace
}  // namespace vanto::selector::test
