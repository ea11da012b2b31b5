// A C++ client of the registered server, through the real COM runtime: creation by both ProgIDs, the interfaces
// the object answers, aggregation, error-information support, class information and the module lock.
#include <gtest/gtest.h>

#include <ocidl.h>

#include "VantoSelector_h.h"
#include "selector_client.h"
#include "selector_test_support.h"

namespace vanto::selector::test {
namespace {

// The initialiser of this namespace-scope constant hands the environment to GoogleTest before main
// runs. GoogleTest owns the object, sets it up ahead of the first test and tears it down after the
// last, so nothing here deletes it.
const auto* const kServer = ::testing::AddGlobalTestEnvironment(new RegisteredServer);

class ComClient : public ::testing::Test {
 protected:
  // A fixture member is built before the test body and destroyed after it, so interface pointers
  // taken in a body have to be released there, while the apartment still exists.
  ComApartment apartment_;
};

TEST_F(ComClient, CreatesByBothProgIds) {
  // The ProgID without a version and the one ending in .2 must lead to the same class.
  for (const wchar_t* progId : {L"VantoSelector.Selector32", L"VantoSelector.Selector32.2"}) {
    CLSID clsid = {};
    ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK) << narrow(progId);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_CSelector));
    IDispatch* d = nullptr;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, reinterpret_cast<void**>(&d)), S_OK);
    d->Release();
  }
}

TEST_F(ComClient, AnswersItsFiveInterfacesWithOneIdentityAndNoOthers) {
  ISelector* s = createSelector();
  ASSERT_NE(s, nullptr);
  IUnknown* identity = nullptr;
  // COM requires one object to answer IID_IUnknown with the same pointer whichever interface is
  // asked. This pointer is therefore the reference value for the loop below, and it stays held
  // until both loops are done.
  ASSERT_EQ(s->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  for (const IID* iid : {&IID_IUnknown, &IID_ISelector, &IID_IDispatch, &IID_ISupportErrorInfo,
                         &IID_IProvideClassInfo}) {
    IUnknown* p = nullptr;
    ASSERT_EQ(s->QueryInterface(*iid, reinterpret_cast<void**>(&p)), S_OK);
    IUnknown* back = nullptr;
    ASSERT_EQ(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back)), S_OK);
    EXPECT_EQ(back, identity);
    back->Release();
    p->Release();
  }
  for (const IID* iid : {&IID_IPersist, &IID_IClassFactory, &IID_IProvideClassInfo2, &IID_IProject,
                         &IID_IConnectionPointContainer}) {
    // Starting from a non-null value shows that the refusal itself wrote the null; a pointer that
    // began as null would pass even if the call left it untouched.
    IUnknown* p = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(s->QueryInterface(*iid, reinterpret_cast<void**>(&p)), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
  }
  identity->Release();
  s->Release();
}

// A controlling object that hands out the selector's interfaces as its own.
class Outer final : public IUnknown {
 public:
  // IUnknown is answered here, which makes this object the identity of the pair. Other interfaces
  // come from the inner object, whose AddRef for the returned pointer arrives back at this
  // object's count.
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (IsEqualIID(iid, IID_IUnknown)) {
      *object = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return inner ? inner->QueryInterface(iid, object) : E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  // Reaching zero deletes nothing, because the object lives on the test's stack; the count exists
  // only to be checked. It starts at 1 for the test's own hold.
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  ULONG refs = 1;
  IUnknown* inner = nullptr;
};

TEST_F(ComClient, AggregatesInsideAControllingObject) {
  Outer outer;
  // An aggregated creation has to ask for IID_IUnknown. The pointer it yields is the inner
  // object's own IUnknown, which does not forward to the controlling object, so holding it leaves
  // outer.refs at 1.
  ASSERT_EQ(CoCreateInstance(CLSID_CSelector, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&outer.inner)),
            S_OK);
  ASSERT_NE(outer.inner, nullptr);
  ISelector* s = nullptr;
  ASSERT_EQ(outer.QueryInterface(IID_ISelector, reinterpret_cast<void**>(&s)), S_OK);
  EXPECT_EQ(outer.refs, 2u);  // the selector's AddRef went to the controlling object
  IUnknown* identity = nullptr;
  // Asked through ISelector, the query must be forwarded to the controlling object. The count goes
  // 1, 2 with s, 3 with identity, then back to 2 and 1 as the two are released.
  ASSERT_EQ(s->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
  identity->Release();
  Bstr digest;
  Bstr abc(L"abc");
  EXPECT_EQ(s->MD5Buffer(abc.get(), digest.put()), S_OK);
  EXPECT_EQ(narrow(digest.str()), "147a664a2ca9410911e61986d3f0d52a");
  s->Release();
  EXPECT_EQ(outer.refs, 1u);
  // This ends the inner object, so it comes after s is released: references taken through
  // ISelector are counted in outer.refs and would not keep the inner object alive.
  outer.inner->Release();

  IUnknown* refused = reinterpret_cast<IUnknown*>(1);
  // With a controlling object, asking for anything but IUnknown must be refused, since the creator
  // would never receive the inner object's own IUnknown.
  EXPECT_EQ(CoCreateInstance(CLSID_CSelector, &outer, CLSCTX_INPROC_SERVER, IID_ISelector,
                             reinterpret_cast<void**>(&refused)),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(refused, nullptr);
}

TEST_F(ComClient, SupportsErrorInfoForISelectorOnly) {
  ISelector* s = createSelector();
  ASSERT_NE(s, nullptr);
  ISupportErrorInfo* support = nullptr;
  ASSERT_EQ(s->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_ISelector), S_OK);
  // S_FALSE is a success code, so SUCCEEDED could not tell this answer from S_OK; the exact values
  // are compared.
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IUnknown), S_FALSE);
  support->Release();
  s->Release();
}

TEST_F(ComClient, ProvidesTheCoclassTypeInfo) {
  ISelector* s = createSelector();
  ASSERT_NE(s, nullptr);
  IProvideClassInfo* provide = nullptr;
  ASSERT_EQ(s->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(&provide)), S_OK);
  ITypeInfo* info = nullptr;
  ASSERT_EQ(provide->GetClassInfo(&info), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  // The type information must describe the class, not its ISelector interface. The attributes
  // belong to info and go back through ReleaseTypeAttr before info is released.
  EXPECT_EQ(attr->typekind, TKIND_COCLASS);
  EXPECT_TRUE(IsEqualGUID(attr->guid, CLSID_CSelector));
  info->ReleaseTypeAttr(attr);
  info->Release();
  EXPECT_EQ(provide->GetClassInfo(nullptr), E_POINTER);
  provide->Release();
  s->Release();
}

TEST_F(ComClient, DllCanUnloadNowFollowsObjectsAndServerLocks) {
  ISelector* s = createSelector();
  ASSERT_NE(s, nullptr);
  // GetModuleHandleW finds only a module that is already loaded and adds no reference to it, so a
  // selector has to be created first.
  HMODULE dll = GetModuleHandleW(L"VantoSelector.dll");
  ASSERT_NE(dll, nullptr);
  auto canUnload = reinterpret_cast<HRESULT(WINAPI*)()>(GetProcAddress(dll, "DllCanUnloadNow"));
  auto getClassObject =
      reinterpret_cast<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>(
      reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
  ASSERT_TRUE(canUnload && getClassObject);
  EXPECT_EQ(canUnload(), S_FALSE);
  // The second object is created before the first goes, so the live objects number 1, 2, 1 and 0,
  // and only the last state may answer S_OK. That answer unloads nothing by itself, so the
  // function pointers remain usable below.
  ISelector* second = createSelector();
  s->Release();
  EXPECT_EQ(canUnload(), S_FALSE);
  second->Release();
  EXPECT_EQ(canUnload(), S_OK);

  IClassFactory* factory = nullptr;
  ASSERT_EQ(getClassObject(CLSID_CSelector, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  IClassFactory* again = nullptr;
  ASSERT_EQ(getClassObject(CLSID_CSelector, IID_IClassFactory, reinterpret_cast<void**>(&again)), S_OK);
  EXPECT_EQ(factory, again);  // the factory is cached
  again->Release();
  // Refused creations leave no lock behind.
  void* refused = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IPersist, &refused), E_NOINTERFACE);
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_ISelector, nullptr), E_POINTER);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  factory->Release();
  EXPECT_EQ(canUnload(), S_FALSE);  // the server lock holds the module
  // The lock belongs to the module and not to one factory pointer, so it can be undone through a
  // factory fetched anew.
  ASSERT_EQ(getClassObject(CLSID_CSelector, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory->Release();
  EXPECT_EQ(canUnload(), S_OK);

  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(getClassObject(IID_ISelector, IID_IClassFactory, &none), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(canUnload(), S_OK);
}

TEST_F(ComClient, DispatchReachesTheMethodsByName) {
  ISelector* s = createSelector();
  ASSERT_NE(s, nullptr);
  UINT count = 0;
  EXPECT_EQ(s->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  const wchar_t* names[] = {L"GetVantoProject", L"GetLocationVantoXLA", L"MD5File", L"MD5Buffer",
                            L"BrowseForFolder"};
  // The names stand in the order of their DISPIDs, starting at 1: MD5Buffer, at index 3, must get
  // 4, the number the Invoke calls below use, and MD5File gets 3.
  for (DISPID expected = 1; expected <= 5; ++expected) {
    LPOLESTR name = const_cast<LPOLESTR>(names[expected - 1]);
    DISPID id = 0;
    EXPECT_EQ(s->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    EXPECT_EQ(id, expected);
  }
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_BSTR;
  arg.bstrVal = SysAllocString(L"abc");
  // One positional argument and no named ones. The structure points at arg, so changing arg later
  // changes what the next Invoke passes.
  DISPPARAMS params = {&arg, nullptr, 1, 0};
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(s->Invoke(4, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
  ASSERT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(narrow(result.bstrVal), "147a664a2ca9410911e61986d3f0d52a");
  // Frees the returned string and leaves the variant empty, ready for the next call.
  VariantClear(&result);

  // A failure travels as an exception with the method's description.
  SysFreeString(arg.bstrVal);
  arg.bstrVal = SysAllocString(L"C:\\no\\such\\file.bin");
  EXCEPINFO excep = {};
  // Invoke reports only that an exception occurred; the method's own HRESULT is in scode.
  EXPECT_EQ(s->Invoke(3, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, &excep, nullptr),
            DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, E_FAIL);
  EXPECT_EQ(narrow(excep.bstrDescription ? excep.bstrDescription : L""),
            "Error reading file \"C:\\no\\such\\file.bin\"");
  // The caller owns the three strings of EXCEPINFO, and SysFreeString accepts null for those left
  // unset.
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrHelpFile);
  VariantClear(&arg);
  // The second parameter of Invoke is reserved and must be IID_NULL, so the call is refused
  // although the method number and argument are valid.
  EXPECT_EQ(s->Invoke(4, IID_IDispatch, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
  s->Release();
}

TEST_F(ComClient, DispatchFallsBackToTheModulesOwnTypeLibrary) {
  ASSERT_EQ(UnRegisterTypeLib(LIBID_VantoSelector, 1, 0, 0, SYS_WIN32), S_OK);
  ITypeLib* registered = nullptr;
  // Proves that the registry no longer leads to the library; otherwise the lookups below could
  // succeed without the fallback.
  EXPECT_NE(LoadRegTypeLib(LIBID_VantoSelector, 1, 0, 0, &registered), S_OK);
  if (registered) registered->Release();
  ISelector* s = createSelector();
  ASSERT_NE(s, nullptr);
  LPOLESTR name = const_cast<LPOLESTR>(L"MD5Buffer");
  DISPID id = 0;
  // These checks use EXPECT so that a failure still reaches the registration at the end.
  EXPECT_EQ(s->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), S_OK);
  EXPECT_EQ(id, 4);
  ITypeInfo* info = nullptr;
  EXPECT_EQ(s->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info), S_OK);
  if (info) info->Release();
  s->Release();
  ASSERT_EQ(regsvr32(false), 0u);  // the other tests see the library registered again
}

}  // namespace
}  // namespace vanto::selector::test
