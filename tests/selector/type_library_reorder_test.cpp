// The embedded type library is widl's output with its type infos moved: read through oleaut32, every type info
// must say exactly what widl wrote, and every reference must still reach the type it named.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "selector_test_support.h"

namespace vanto::selector::test {
namespace {

// Renders type infos as text and compares two libraries by type name. The small helpers each turn
// a string, GUID, VARIANT, type or element into text; describe joins these for one type info, and
// describeAll files the results under the type names. A reference is written as the library and
// type name it reaches, not as an index or HREFTYPE, so a type info can change place without
// changing its text. The parameterised test compares those texts, then checks order and lookup by
// name and GUID on the library itself. Helpers borrow the ITypeInfo passed in and release only
// what they obtain.
std::string bstrText(BSTR b) { return b ? narrow(std::wstring(b, SysStringLen(b))) : "<null>"; }

std::string guidText(const GUID& g) {
  // StringFromGUID2 writes 38 characters and a terminator, 39 in all, so 40 is enough.
  wchar_t text[40] = {};
  StringFromGUID2(g, text, 40);
  return narrow(text);
}

std::string variantText(const VARIANT& v) {
  VARIANT copy;
  VariantInit(&copy);
  std::string text = "vt" + std::to_string(v.vt) + "=";
  // The conversion writes to a separate VARIANT because v belongs to the type info's descriptor
  // and must stay unchanged; the cast only satisfies the signature. A VT_I4 of 0 gives "vt3=0",
  // and a value that has no string form leaves nothing after the "=".
  if (SUCCEEDED(VariantChangeType(&copy, const_cast<VARIANT*>(&v), 0, VT_BSTR))) text += bstrText(copy.bstrVal);
  VariantClear(&copy);
  return text;
}

// A type info a reference reaches: its library's name and its own.
std::string referenceText(ITypeInfo* owner, HREFTYPE reference) {
  ITypeInfo* target = nullptr;
  if (FAILED(owner->GetRefTypeInfo(reference, &target))) return "<unresolved>";
  std::string text;
  ITypeLib* container = nullptr;
  // GetContainingTypeLib also returns the target's index. It is kept out of the text because it
  // differs between libraries whose type infos are ordered differently.
  UINT index = 0;
  if (SUCCEEDED(target->GetContainingTypeLib(&container, &index))) {
    BSTR libName = nullptr;
    container->GetDocumentation(-1, &libName, nullptr, nullptr, nullptr);
    text = bstrText(libName) + ".";
    SysFreeString(libName);
    container->Release();
  }
  BSTR name = nullptr;
  target->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
  text += bstrText(name);
  SysFreeString(name);
  TYPEATTR* attr = nullptr;
  // The kind tells a dispatch interface from a vtable interface of the same name: a reference to
  // the dispatch form of ISelector reads "VantoSelector.ISelector/kind4".
  if (SUCCEEDED(target->GetTypeAttr(&attr))) {
    text += "/kind" + std::to_string(attr->typekind);
    target->ReleaseTypeAttr(attr);
  }
  target->Release();
  return text;
}

// Unwraps pointers and arrays by recursion, so a BSTR* becomes "26(8)". An HREFTYPE has meaning
// only to the type info it came from, which is why owner is handed down through each level. The
// depth limit ends a chain of more than nine levels with "<deep>".
std::string typeText(ITypeInfo* owner, const TYPEDESC& desc, int depth = 0) {
  if (depth > 8) return "<deep>";
  switch (desc.vt) {
    case VT_PTR:
    case VT_SAFEARRAY:
      return std::to_string(desc.vt) + "(" + typeText(owner, *desc.lptdesc, depth + 1) + ")";
    case VT_USERDEFINED:
      return "user(" + referenceText(owner, desc.hreftype) + ")";
    default:
      return std::to_string(desc.vt);
  }
}

std::string elemText(ITypeInfo* owner, const ELEMDESC& elem) {
  std::string text = typeText(owner, elem.tdesc) + " flags" + std::to_string(elem.paramdesc.wParamFlags);
  // pparamdescex may be read only when PARAMFLAG_FHASDEFAULT is set, so the flag is tested first.
  if ((elem.paramdesc.wParamFlags & PARAMFLAG_FHASDEFAULT) && elem.paramdesc.pparamdescex)
    text += " default " + variantText(elem.paramdesc.pparamdescex->varDefaultValue);
  return text;
}

// MEMBERID_NIL yields the documentation of the type info itself. The strings start as null, so a
// missing one shows as "<null>" and still takes part in the comparison.
std::string memberDocs(ITypeInfo* info, MEMBERID id) {
  BSTR name = nullptr, doc = nullptr;
  DWORD context = 0;
  info->GetDocumentation(id, &name, &doc, &context, nullptr);
  std::string text = bstrText(name) + " \"" + bstrText(doc) + "\" ctx" + std::to_string(context);
  SysFreeString(name);
  SysFreeString(doc);
  return text;
}

// Members are written in index order, so a change of order inside a type counts as a difference. A
// descriptor that cannot be read leaves a marker line instead of vanishing, which makes a failure
// in just one of the libraries visible.
std::string describe(ITypeInfo* info, bool followDual = true) {
  std::ostringstream out;
  TYPEATTR* attr = nullptr;
  if (FAILED(info->GetTypeAttr(&attr))) return "<no attributes>";
  out << memberDocs(info, MEMBERID_NIL) << " guid" << guidText(attr->guid) << " kind" << attr->typekind
      << " flags" << attr->wTypeFlags << " v" << attr->wMajorVerNum << "." << attr->wMinorVerNum << " size"
      << attr->cbSizeInstance << " align" << attr->cbAlignment << " vft" << attr->cbSizeVft << "\n";
  if (attr->typekind == TKIND_ALIAS) out << " alias " << typeText(info, attr->tdescAlias) << "\n";
  for (UINT i = 0; i < attr->cImplTypes; ++i) {
    HREFTYPE ref = 0;
    INT flags = 0;
    info->GetRefTypeOfImplType(i, &ref);
    info->GetImplTypeFlags(i, &flags);
    out << " impl " << referenceText(info, ref) << " flags" << flags << "\n";
  }
  for (UINT i = 0; i < attr->cFuncs; ++i) {
    FUNCDESC* f = nullptr;
    if (FAILED(info->GetFuncDesc(i, &f))) {
      out << " func " << i << " <unreadable>\n";
      continue;
    }
    out << " func " << memberDocs(info, f->memid) << " id" << f->memid << " kind" << f->funckind << " invoke"
        << f->invkind << " call" << f->callconv << " opt" << f->cParamsOpt << " vft" << f->oVft << " flags"
        << f->wFuncFlags << " returns " << elemText(info, f->elemdescFunc) << "\n";
    // GetNames fills in the member's name first and then its parameter names, and the caller owns
    // each returned string. It looks up by member id, not by function index.
    BSTR names[32] = {};
    UINT count = 0;
    info->GetNames(f->memid, names, 32, &count);
    out << "  names";
    for (UINT n = 0; n < count; ++n) {
      out << " " << bstrText(names[n]);
      SysFreeString(names[n]);
    }
    out << "\n";
    for (SHORT p = 0; p < f->cParams; ++p) out << "  param " << elemText(info, f->lprgelemdescParam[p]) << "\n";
    info->ReleaseFuncDesc(f);
  }
  for (UINT i = 0; i < attr->cVars; ++i) {
    VARDESC* v = nullptr;
    if (FAILED(info->GetVarDesc(i, &v))) {
      out << " var " << i << " <unreadable>\n";
      continue;
    }
    out << " var " << memberDocs(info, v->memid) << " id" << v->memid << " kind" << v->varkind << " flags"
        << v->wVarFlags << " type " << elemText(info, v->elemdescVar);
    // lpvarValue shares a union with the instance offset, so it is a pointer only for VAR_CONST.
    if (v->varkind == VAR_CONST && v->lpvarValue) out << " value " << variantText(*v->lpvarValue);
    out << "\n";
    info->ReleaseVarDesc(v);
  }
  // A dual interface's vtable view carries the functions as the interface declares them.
  if (followDual && attr->typekind == TKIND_DISPATCH && (attr->wTypeFlags & TYPEFLAG_FDUAL)) {
    HREFTYPE ref = 0;
    ITypeInfo* vtable = nullptr;
    // Index -1 asks the dispatch half of a dual interface for its vtable half. The nested call
    // passes false so that it does not look for a further view.
    if (SUCCEEDED(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref)) &&
        SUCCEEDED(info->GetRefTypeInfo(ref, &vtable))) {
      out << " vtable view: " << describe(vtable, false);
      vtable->Release();
    } else {
      out << " vtable view: <missing>\n";
    }
  }
  info->ReleaseTypeAttr(attr);
  return out.str();
}

// Names serve as keys, so two type infos with one name would collapse into one entry, and an
// unreadable one is skipped. Either case makes the map smaller than the type info count, which the
// test checks.
std::map<std::string, std::string> describeAll(ITypeLib* lib) {
  std::map<std::string, std::string> all;
  for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
    ITypeInfo* info = nullptr;
    if (FAILED(lib->GetTypeInfo(i, &info))) continue;
    BSTR name = nullptr;
    info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
    all[bstrText(name)] = describe(info);
    SysFreeString(name);
    info->Release();
  }
  return all;
}

// The libraries compared: the one in the DLL, and one the build writes in the reverse order.
class TypeLibraryOrder : public ::testing::TestWithParam<const wchar_t*> {};

// The parameter is compared as a string, since comparing the pointers would compare addresses. Any
// name other than "embedded" selects the reversed library.
std::wstring libraryPath(const wchar_t* which) {
  return std::wstring(which) == L"embedded" ? selectorDllPath() : std::wstring(VANTO_REVERSED_TYPE_LIBRARY);
}

TEST_P(TypeLibraryOrder, DescribesWhatWidlCompiledWithTypeInfosInOtherPlaces) {
  ComApartment apartment;
  ITypeLib* compiled = nullptr;
  ITypeLib* moved = nullptr;
  // REGKIND_NONE loads the file without registering it, so the test leaves the registry alone.
  ASSERT_EQ(LoadTypeLibEx(VANTO_WIDL_TYPE_LIBRARY, REGKIND_NONE, &compiled), S_OK);
  ASSERT_EQ(LoadTypeLibEx(libraryPath(GetParam()).c_str(), REGKIND_NONE, &moved), S_OK);
  ASSERT_EQ(moved->GetTypeInfoCount(), compiled->GetTypeInfoCount());
  std::map<std::string, std::string> before = describeAll(compiled);
  std::map<std::string, std::string> after = describeAll(moved);
  ASSERT_EQ(after.size(), size_t(compiled->GetTypeInfoCount()));
  // after[name] inserts an empty text for a name that is missing, which then fails the comparison
  // and reports that name.
  for (const auto& [name, description] : before) EXPECT_EQ(after[name], description) << name;
  // Somewhere the order differs, or the comparison proves nothing about moved references.
  UINT placesChanged = 0;
  // Compares names place by place: two swapped type infos count as 2, an unchanged order as 0.
  for (UINT i = 0; i < compiled->GetTypeInfoCount(); ++i) {
    BSTR a = nullptr, b = nullptr;
    compiled->GetDocumentation(static_cast<INT>(i), &a, nullptr, nullptr, nullptr);
    moved->GetDocumentation(static_cast<INT>(i), &b, nullptr, nullptr, nullptr);
    if (bstrText(a) != bstrText(b)) ++placesChanged;
    SysFreeString(a);
    SysFreeString(b);
  }
  EXPECT_GT(placesChanged, 0u);
  // Names and GUIDs find the moved type infos.
  for (const char* name : {"CSelector", "ISelector", "IProject", "IInfo", "VANTO_STARTUPMODE"}) {
    std::wstring wide(name, name + std::char_traits<char>::length(name));
    ITypeInfo* found[2] = {};
    MEMBERID ids[2] = {};
    // count goes in as the capacity of the two arrays and comes back as the number of matches.
    // Each match carries a reference, released at the end of the turn.
    USHORT count = 2;
    ASSERT_EQ(moved->FindName(wide.data(), 0, found, ids, &count), S_OK) << name;
    ASSERT_GE(count, 1) << name;
    BSTR foundName = nullptr;
    found[0]->GetDocumentation(MEMBERID_NIL, &foundName, nullptr, nullptr, nullptr);
    EXPECT_EQ(bstrText(foundName), name);
    SysFreeString(foundName);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(found[0]->GetTypeAttr(&attr), S_OK);
    // A type without a GUID cannot be looked up by one, so that half of the check is left out for
    // it.
    if (attr->guid != GUID_NULL) {
      ITypeInfo* byGuid = nullptr;
      EXPECT_EQ(moved->GetTypeInfoOfGuid(attr->guid, &byGuid), S_OK) << name;
      if (byGuid) {
        // Full descriptions are compared, so the check does not depend on both lookups returning
        // the same object.
        EXPECT_EQ(describe(byGuid), describe(found[0])) << name;
        byGuid->Release();
      }
    }
    found[0]->ReleaseTypeAttr(attr);
    for (USHORT i = 0; i < count; ++i) found[i]->Release();
  }
  moved->Release();
  compiled->Release();
}

// The generator puts the parameter's text into the test name, so a failure shows whether the
// "embedded" or the "reversed" library caused it.
INSTANTIATE_TEST_SUITE_P(Libraries, TypeLibraryOrder, ::testing::Values(L"embedded", L"reversed"),
                         [](const ::testing::TestParamInfo<const wchar_t*>& info) {
                           return narrow(info.param);
                         });

}  // namespace
}  // namespace vanto::selector::test
