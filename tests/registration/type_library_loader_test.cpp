// The system's type library loader on damaged copies of real libraries, after the whole-file check: what the
// check lets through must load (or fail) without bringing the process down. A crash ends this program, which
// fails the test. The copies are made in the run from the libraries widl compiled for both platforms.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "registration/type_library_file_check.h"
#include "windows_test_support.h"

namespace vanto::registration::testing {
namespace {

bool passesCheck(const std::vector<unsigned char>& b) { return typeLibraryFitsItsFile(b.data(), b.size()); }

// Loads the library and reads what a registration or a client would: attributes, every type info with its
// attributes, documentation, functions and their names.
void loadAndWalk(const std::wstring& path) {
  ITypeLib* library = nullptr;
  if (FAILED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, &library)) || !library) return;
  TLIBATTR* attributes = nullptr;
  if (SUCCEEDED(library->GetLibAttr(&attributes))) library->ReleaseTLibAttr(attributes);
  const UINT count = library->GetTypeInfoCount();
  for (UINT i = 0; i < count; ++i) {
    ITypeInfo* info = nullptr;
    if (FAILED(library->GetTypeInfo(i, &info)) || !info) continue;
    BSTR name = nullptr, doc = nullptr;
    if (SUCCEEDED(library->GetDocumentation(static_cast<INT>(i), &name, &doc, nullptr, nullptr))) {
      SysFreeString(name);
      SysFreeString(doc);
    }
    TYPEATTR* type = nullptr;
    if (SUCCEEDED(info->GetTypeAttr(&type))) {
      for (WORD f = 0; f < type->cFuncs; ++f) {
        FUNCDESC* func = nullptr;
        if (FAILED(info->GetFuncDesc(f, &func))) continue;
        BSTR names[16] = {};
        UINT got = 0;
        if (SUCCEEDED(info->GetNames(func->memid, names, 16, &got)))
          for (UINT k = 0; k < got; ++k) SysFreeString(names[k]);
        info->ReleaseFuncDesc(func);
      }
      for (WORD v = 0; v < type->cVars; ++v) {
        VARDESC* var = nullptr;
        if (SUCCEEDED(info->GetVarDesc(v, &var))) info->ReleaseVarDesc(var);
      }
      for (WORD k = 0; k < type->cImplTypes; ++k) {
        HREFTYPE href = 0;
        ITypeInfo* base = nullptr;
        if (SUCCEEDED(info->GetRefTypeOfImplType(k, &href)) && SUCCEEDED(info->GetRefTypeInfo(href, &base)))
          base->Release();
      }
      info->ReleaseTypeAttr(type);
    }
    info->Release();
  }
  library->Release();
}

// Values that make offsets and counts point anywhere.
std::uint32_t hostileValue(std::mt19937& rng, std::size_t size) {
  const std::uint32_t values[] = {0, 1, 0xFFFFFFFF, 0xFFFFFFFE, 0x7FFFFFFF, 0x80000000, 0xFFFF,
                                  static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(size - 4), 0x64};
  return rng() % 3 ? values[rng() % (sizeof values / sizeof values[0])] : rng() % (size + 16);
}

TEST(TypeLibraryLoader, SurvivesWhatTheCheckAccepts) {
  ScratchFolder scratch(L"typelib-loader");
  const std::wstring path = scratch.path() + L"\\damaged.tlb";
  std::mt19937 rng(20261224);
  for (const wchar_t* name : {L"registration_test_win32.tlb", L"registration_test_win64.tlb"}) {
    const std::vector<unsigned char> good = readBytes(programFolder() + L"\\" + name);
    ASSERT_GT(good.size(), 0x54u);
    ASSERT_TRUE(passesCheck(good));
    int accepted = 0;
    for (int round = 0; round < 1500; ++round) {
      std::vector<unsigned char> bytes = good;
      const int changes = 1 + static_cast<int>(rng() % 4);
      for (int c = 0; c < changes; ++c) {
        switch (rng() % 4) {
          case 0:  // a random byte
            bytes[rng() % bytes.size()] = static_cast<unsigned char>(rng());
            break;
          case 3:  // a shorter file
            bytes.resize(1 + rng() % bytes.size());
            break;
          default: {  // a 32-bit field set to a value that points somewhere else
            if (bytes.size() < 8) break;
            std::size_t at = (rng() % (bytes.size() - 4)) & ~std::size_t(3);
            std::uint32_t v = hostileValue(rng, bytes.size());
            std::memcpy(bytes.data() + at, &v, 4);
          }
        }
      }
      if (!passesCheck(bytes)) continue;
      ++accepted;
      writeBytes(path, bytes);
      loadAndWalk(path);
    }
    // Many damages leave the structure whole (a changed GUID, name or flag): the check is no blanket refusal.
    EXPECT_GT(accepted, 50) << name;
  }
}

}  // namespace
}  // namespace vanto::registration::testing
