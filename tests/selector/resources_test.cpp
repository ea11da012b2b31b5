// The resources the module carries, read back from the built DLL.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "selector_test_support.h"

namespace vanto::selector::test {
namespace {

// Maps the DLL as data only, so its entry point does not run and its imports are not resolved; the
// resources can be read without registering or starting the server.
class ModuleResources : public ::testing::Test {
 protected:
  void SetUp() override {
    dll_ = LoadLibraryExW(selectorDllPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(dll_, nullptr);
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when dll_ is still null.
    if (dll_) FreeLibrary(dll_);
  }
  // Copies exactly SizeofResource bytes, because resource data need not end in a zero and may
  // contain zeros. The copy also stays valid after the library is freed.
  std::string resource(const wchar_t* type, int id) {
    HRSRC found = FindResourceW(dll_, MAKEINTRESOURCEW(id), type);
    if (!found) return "<missing>";
    HGLOBAL loaded = LoadResource(dll_, found);
    const char* data = static_cast<const char*>(LockResource(loaded));
    return std::string(data, SizeofResource(dll_, found));
  }
  HMODULE dll_ = nullptr;
};

TEST_F(ModuleResources, RegistryScriptIsStoredAsWrittenWithCrLfAndTabs) {
  // The script file itself, byte for byte: the resource compiler must not touch its line ends or tabs.
  std::string script;
  // Binary mode is essential, as text mode would turn CR LF into LF and spoil the comparison.
  FILE* in = _wfopen(VANTO_REGISTRY_SCRIPT, L"rb");
  ASSERT_NE(in, nullptr) << "cannot read the registration script";
  char chunk[512];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) script.append(chunk, n);
  std::fclose(in);
  // Guards against a script file that has itself lost its CR LF ends: file and resource would then
  // still be equal and the comparison would pass.
  ASSERT_NE(script.find("\r\n\t"), std::string::npos) << "the script is expected with CR LF line ends and tabs";
  EXPECT_EQ(resource(L"REGISTRY", 101), script);
}

TEST_F(ModuleResources, ProjectNameTypeLibraryAndManifest) {
  wchar_t name[64] = {};
  ASSERT_GT(LoadStringW(dll_, 100, name, 64), 0);
  EXPECT_EQ(narrow(name), "VantoSelector");
  EXPECT_EQ(resource(L"TYPELIB", 1).substr(0, 4), "MSFT");
  // The type is passed as a number packed into the name pointer, which FindResourceW accepts in
  // place of a string.
  const std::string manifest = resource(MAKEINTRESOURCEW(24), 2);
  EXPECT_NE(manifest.find("level=\"asInvoker\" uiAccess=\"false\""), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("<dpiAware"), std::string::npos);
}

TEST_F(ModuleResources, VersionInformation) {
  const std::wstring path = selectorDllPath();
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
  // VerQueryValueW hands back pointers into block, so block must outlive fixed and the pointers
  // used in the lambda.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00020000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00010001u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00020000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00010001u);
  // Looks in the 040904B0 string table alone. A missing entry gives an empty string, so it fails
  // the comparison instead of dereferencing null.
  auto text = [&](const wchar_t* key) {
    wchar_t* value = nullptr;
    UINT n = 0;
    std::wstring q = std::wstring(L"\\StringFileInfo\\040904B0\\") + key;
    if (!VerQueryValueW(block.data(), q.c_str(), reinterpret_cast<void**>(&value), &n) || !value) return std::string();
    return narrow(value);
  };
  EXPECT_EQ(text(L"FileDescription"), "VantoSelector Dynamic Link Library");
  EXPECT_EQ(text(L"ProductName"), "VantoSelector Dynamic Link Library");
  EXPECT_EQ(text(L"OriginalFilename"), "VantoSelector.dll");
  EXPECT_EQ(text(L"FileVersion"), "2.0.1.1");
}

}  // namespace
}  // namespace vanto::selector::test
