// The type library as LoadTypeLib reads it from the DLL's TYPELIB resource.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "VantoSelector_h.h"
#include "selector_test_support.h"

namespace vanto::selector::test {
namespace {

// Loads the DLL's type library and checks its attributes, the order of its types, the coclass,
// DISPIDs, inheritance and parameter data. Each test gets its own ITypeLib from SetUp; a failed
// load is fatal there, so test bodies use lib_ without checking it, while TearDown still has to
// allow for null. Tests that look at functions go through vtableView, which leads from an
// interface's GUID to its vtable type info. They own that reference and release it themselves.
class TypeLibrary : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(LoadTypeLib(selectorDllPath().c_str(), &lib_), S_OK); }
  void TearDown() override {
    if (lib_) lib_->Release();
  }
  std::string nameOf(UINT index) {
    BSTR name = nullptr;
    lib_->GetDocumentation(static_cast<INT>(index), &name, nullptr, nullptr, nullptr);
    // A type without a name gives a null BSTR, from which no std::wstring may be built, so it is
    // replaced by an empty string.
    std::string s = narrow(name ? name : L"");
    SysFreeString(name);
    return s;
  }
  // The vtable view of a dual interface.
  ITypeInfo* vtableView(REFIID iid) {
    ITypeInfo* info = nullptr;
    EXPECT_EQ(lib_->GetTypeInfoOfGuid(iid, &info), S_OK);
    // ASSERT macros cannot be used in a function that returns a value, so the failed expectation
    // is followed by an explicit return. Callers must check for null.
    if (!info) return nullptr;
    HREFTYPE ref = 0;
    ITypeInfo* vtable = nullptr;
    // Index -1 requests the vtable half of a dual interface. If either call fails, vtable stays
    // null.
    if (SUCCEEDED(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref))) info->GetRefTypeInfo(ref, &vtable);
    info->Release();
    return vtable;
  }
  ITypeLib* lib_ = nullptr;
};

TEST_F(TypeLibrary, LibraryAttributes) {
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(lib_->GetLibAttr(&attr), S_OK);
  EXPECT_TRUE(IsEqualGUID(attr->guid, LIBID_VantoSelector));
  // The library's version is separate from the coclass's major version, 2, and from the "2.0" in
  // the documentation string; each is checked on its own.
  EXPECT_EQ(attr->wMajorVerNum, 1);
  EXPECT_EQ(attr->wMinorVerNum, 0);
  EXPECT_EQ(attr->lcid, 0u);
  EXPECT_EQ(attr->syskind, SYS_WIN32);
  lib_->ReleaseTLibAttr(attr);
  BSTR name = nullptr, doc = nullptr, helpFile = nullptr;
  // Index -1 stands for the library itself rather than one of its types.
  ASSERT_EQ(lib_->GetDocumentation(-1, &name, &doc, nullptr, &helpFile), S_OK);
  EXPECT_EQ(narrow(name), "VantoSelector");
  EXPECT_EQ(narrow(doc), "VantoSelector x86 2.0 Type Library");
  EXPECT_EQ(helpFile, nullptr);
  SysFreeString(name);
  SysFreeString(doc);
  SysFreeString(helpFile);
}

TEST_F(TypeLibrary, TwentyTypesInLibraryOrderEachAliasFollowedByItsEnumeration) {
  // "" marks the unnamed enumeration behind the alias before it.
  const std::vector<std::string> expected = {
      "CSelector", "ISelector", "IProject", "IModelData", "IModelIdentifiers", "IIdentifier", "IDimData",
      "IDomain", "IData", "IInfo", "IDENTIFIER_TYPE", "", "ELEMENT_PASS_MODE", "", "ISet", "REPLACE_MODE", "",
      "ROWCOL_MODE", "", "IScalar", "IProcedure", "STORAGE_TYPE", "", "ARGUMENT_TYPE", "", "VANTO_STARTUPMODE",
      ""};
  // Fatal, because the loop below runs to expected.size() and uses each number as a type info
  // index.
  ASSERT_EQ(lib_->GetTypeInfoCount(), expected.size());
  std::vector<std::string> actual;
  for (UINT i = 0; i < expected.size(); ++i) {
    TYPEKIND kind;
    ASSERT_EQ(lib_->GetTypeInfoType(i, &kind), S_OK);
    // Enumerations are entered as "" without asking for their name, so whatever name the library
    // reports for them does not matter.
    if (kind != TKIND_ENUM) {
      actual.push_back(nameOf(i));
      continue;
    }
    actual.push_back("");
    // The alias before the enumeration stands for this very type info.
    ASSERT_GT(i, 0u);
    ITypeInfo* alias = nullptr;
    ASSERT_EQ(lib_->GetTypeInfo(i - 1, &alias), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(alias->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_ALIAS) << i;
    // hreftype is the valid member of the union only for VT_USERDEFINED, so the test stops here
    // before reading it otherwise.
    ASSERT_EQ(attr->tdescAlias.vt, VT_USERDEFINED) << i;
    ITypeInfo* target = nullptr;
    ASSERT_EQ(alias->GetRefTypeInfo(attr->tdescAlias.hreftype, &target), S_OK);
    ITypeLib* container = nullptr;
    UINT index = 0;
    ASSERT_EQ(target->GetContainingTypeLib(&container, &index), S_OK);
    // Comparing indexes proves that the alias reaches its direct neighbour: IDENTIFIER_TYPE at 10
    // must refer to the enumeration at 11.
    EXPECT_EQ(index, i);
    container->Release();
    target->Release();
    alias->ReleaseTypeAttr(attr);
    alias->Release();
  }
  EXPECT_EQ(actual, expected);
}

TEST_F(TypeLibrary, CoclassIsCreatableWithISelectorAsDefault) {
  ITypeInfo* info = nullptr;
  ASSERT_EQ(lib_->GetTypeInfoOfGuid(CLSID_CSelector, &info), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->typekind, TKIND_COCLASS);
  EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FCANCREATE);
  EXPECT_EQ(attr->wMajorVerNum, 2);
  EXPECT_EQ(attr->cImplTypes, 1);
  // attr is used again below for the interface, so the coclass's attributes have to go back to
  // info first.
  info->ReleaseTypeAttr(attr);
  INT flags = 0;
  // The default mark belongs to the coclass's link to the interface, not to the interface, so it
  // is read by implementation index.
  EXPECT_EQ(info->GetImplTypeFlags(0, &flags), S_OK);
  EXPECT_TRUE(flags & IMPLTYPEFLAG_FDEFAULT);
  HREFTYPE ref = 0;
  ITypeInfo* iface = nullptr;
  ASSERT_EQ(info->GetRefTypeOfImplType(0, &ref), S_OK);
  ASSERT_EQ(info->GetRefTypeInfo(ref, &iface), S_OK);
  ASSERT_EQ(iface->GetTypeAttr(&attr), S_OK);
  EXPECT_TRUE(IsEqualGUID(attr->guid, IID_ISelector));
  iface->ReleaseTypeAttr(attr);
  iface->Release();
  info->Release();
}

TEST_F(TypeLibrary, ISelectorMethodsHaveTheirDispidsAndOneRetvalEach) {
  ITypeInfo* info = vtableView(IID_ISelector);
  ASSERT_NE(info, nullptr);
  const wchar_t* names[] = {L"GetVantoProject", L"GetLocationVantoXLA", L"MD5File", L"MD5Buffer",
                            L"BrowseForFolder"};
  // The name at position i must have DISPID i + 1, so MD5File, at position 2, must give 3. The
  // loop further down checks the same pairing from function index to member id.
  for (MEMBERID expected = 1; expected <= 5; ++expected) {
    LPOLESTR name = const_cast<LPOLESTR>(names[expected - 1]);
    MEMBERID id = 0;
    ASSERT_EQ(info->GetIDsOfNames(&name, 1, &id), S_OK);
    EXPECT_EQ(id, expected);
  }
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  // The vtable view lists just the functions the interface declares itself, without those
  // inherited from IDispatch. The fixed bound of the next loop relies on this count.
  ASSERT_EQ(attr->cFuncs, 5);
  info->ReleaseTypeAttr(attr);
  for (UINT f = 0; f < 5; ++f) {
    FUNCDESC* desc = nullptr;
    ASSERT_EQ(info->GetFuncDesc(f, &desc), S_OK);
    int retvals = 0;
    for (SHORT p = 0; p < desc->cParams; ++p)
      if (desc->lprgelemdescParam[p].paramdesc.wParamFlags & PARAMFLAG_FRETVAL) ++retvals;
    EXPECT_EQ(retvals, 1) << f;
    EXPECT_EQ(desc->memid, static_cast<MEMBERID>(f + 1));
    BSTR doc = nullptr;
    info->GetDocumentation(desc->memid, nullptr, &doc, nullptr, nullptr);
    // The documentation string is tied to the same position: function 2 must say "method MD5File".
    EXPECT_EQ(narrow(doc ? doc : L""), "method " + narrow(names[f]));
    SysFreeString(doc);
    info->ReleaseFuncDesc(desc);
  }
  info->Release();
}

TEST_F(TypeLibrary, IProjectDerivesThroughIModelDataAndIModelIdentifiersFromIDispatch) {
  ITypeInfo* info = vtableView(IID_IProject);
  ASSERT_NE(info, nullptr);
  std::vector<std::string> chain;
  // Each turn records a name, fetches the base at index 0, releases the current type info and
  // moves on to the base. IUnknown has no base, so the lookup fails there and ends the loop.
  while (info) {
    BSTR name = nullptr;
    info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
    chain.push_back(narrow(name ? name : L""));
    SysFreeString(name);
    HREFTYPE ref = 0;
    ITypeInfo* base = nullptr;
    if (FAILED(info->GetRefTypeOfImplType(0, &ref)) || FAILED(info->GetRefTypeInfo(ref, &base))) base = nullptr;
    info->Release();
    info = base;
    if (chain.size() > 8) break;
  }
  EXPECT_EQ(chain, (std::vector<std::string>{"IProject", "IModelData", "IModelIdentifiers", "IDispatch", "IUnknown"}));
}

TEST_F(TypeLibrary, PropertyPutValueParameterHasNoName) {
  // CommandOptions (DISPID 512) has only a put accessor, so GetNames by DISPID reads that accessor.
  ITypeInfo* info = vtableView(IID_IProject);
  ASSERT_NE(info, nullptr);
  BSTR names[4] = {};
  UINT count = 0;
  ASSERT_EQ(info->GetNames(512, names, 4, &count), S_OK);
  // names[0] is read next, so at least one name must have come back.
  ASSERT_GE(count, 1u);
  EXPECT_EQ(narrow(names[0]), "CommandOptions");
  // A count of 1 means that only the member's own name was returned. If there are more, the
  // message shows the first parameter name.
  EXPECT_EQ(count, 1u) << (count > 1 ? narrow(names[1]) : "");
  for (UINT i = 0; i < count; ++i) SysFreeString(names[i]);
  info->Release();
}

TEST_F(TypeLibrary, ProjectMembersKeepDispidsDefaultsAndFlags) {
  ITypeInfo* info = vtableView(IID_IProject);
  ASSERT_NE(info, nullptr);
  LPOLESTR name = const_cast<LPOLESTR>(L"ProjectOpen");
  MEMBERID id = 0;
  ASSERT_EQ(info->GetIDsOfNames(&name, 1, &id), S_OK);
  EXPECT_EQ(id, 501);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  bool sawOpen = false, sawHidden = false;
  for (UINT f = 0; f < attr->cFuncs; ++f) {
    FUNCDESC* desc = nullptr;
    ASSERT_EQ(info->GetFuncDesc(f, &desc), S_OK);
    if (desc->memid == 501) {
      sawOpen = true;
      // Fatal, because the parameter at index 1 is read next.
      ASSERT_EQ(desc->cParams, 3);
      const PARAMDESC& asServer = desc->lprgelemdescParam[1].paramdesc;
      EXPECT_TRUE(asServer.wParamFlags & PARAMFLAG_FOPT);
      // pparamdescex is valid only with this flag, so its absence must end the test before the
      // default value is read.
      ASSERT_TRUE(asServer.wParamFlags & PARAMFLAG_FHASDEFAULT);
      EXPECT_EQ(asServer.pparamdescex->varDefaultValue.lVal, 0);
    }
    // The result is kept and checked after the loop, so the test also fails when no function has
    // this DISPID.
    if (desc->memid == 0x60040000) sawHidden = (desc->wFuncFlags & FUNCFLAG_FHIDDEN) != 0;
    info->ReleaseFuncDesc(desc);
  }
  EXPECT_TRUE(sawOpen);
  EXPECT_TRUE(sawHidden);
  info->ReleaseTypeAttr(attr);
  info->Release();
}

}  // namespace
}  // namespace vanto::selector::test
