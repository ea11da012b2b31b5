// The four exports of VantoSelector.dll and its entry point.
#include <windows.h>
#include <objbase.h>

#include "VantoSelector_h.h"
#include "com/class_factory.h"
#include "com/module.h"
#include "module_registration.h"
#include "selector.h"

using vanto::selector::com::ClassFactory;
using vanto::selector::com::Module;

namespace {

// The function-local static is built on the first class request rather than while the DLL loads,
// and later requests share it.
ClassFactory& selectorFactory() {
  static ClassFactory factory(&vanto::selector::Selector::create);
  return factory;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  // The handle has to be stored before registration looks up this DLL's own resources with it.
  if (reason == DLL_PROCESS_ATTACH) {
    Module::instance().setHandle(instance);
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // The out pointer is already null here, so a refused class leaves the caller no stale pointer.
  if (!IsEqualCLSID(clsid, CLSID_CSelector)) return CLASS_E_CLASSNOTAVAILABLE;
  return selectorFactory().QueryInterface(iid, object);
}

// Each living Selector holds one module lock, so the DLL reports itself busy until the last one is
// destroyed.
STDAPI DllCanUnloadNow() { return Module::instance().lockCount() == 0 ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() { return vanto::selector::registerModule(); }

STDAPI DllUnregisterServer() { return vanto::selector::unregisterModule(); }
