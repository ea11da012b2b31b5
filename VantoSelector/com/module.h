// The selector module: its handle, its file name, the lock count that DllCanUnloadNow reads, the registry
// replacements every script sees, and the module's type library.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>

#include "com/registry_script.h"

namespace vanto::selector::com {

class Module {
 public:
  static Module& instance();

  // Lock count: live objects and LockServer(TRUE) calls. Changed with interlocked operations, since objects
  // of several apartments share one module.
  LONG lock() { return InterlockedIncrement(&locks_); }
  LONG unlock() { return InterlockedDecrement(&locks_); }
  LONG lockCount() const { return InterlockedCompareExchange(const_cast<LONG*>(&locks_), 0, 0); }

  void setHandle(HINSTANCE handle) { handle_ = handle; }
  // The DLL's own handle; in a program that links the sources directly, the program's.
  HINSTANCE handle() const { return handle_ ? handle_ : GetModuleHandleW(nullptr); }
  // Full path of the module file.
  std::wstring fileName() const;

  // The replacements every registry script of the module sees: "APPID".
  void addCommonReplacements(RegistryReplacements& replacements) const;

  // The module's type library, version 1.0: the registered one when present, the module's own TYPELIB
  // resource otherwise.
  HRESULT loadTypeLibrary(ITypeLib** library) const;
  // Type information for one GUID of that library.
  HRESULT loadTypeInfo(REFGUID guid, ITypeInfo** info) const;

 private:
  Module() = default;
  LONG locks_ = 0;
  HINSTANCE handle_ = nullptr;
};

// A GUID as "{XXXXXXXX-...}" in upper case.
std::u16string guidTextUpper(REFGUID guid);

}  // namespace vanto::selector::com
