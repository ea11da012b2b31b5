/*
 * Registers and unregisters this DLL as a COM server by running two registry scripts and the type
 * library calls of OLE Automation. Registering runs the AppID script, the class script and then
 * the type library; unregistering runs the class script, the type library and then the AppID
 * script. The first failing step ends the sequence and its code is returned, while the steps
 * before it stay done. Both directions use the same scripts and replacements, with only the mode
 * differing.
 */
#include "module_registration.h"

#include <oleauto.h>

#include <string>

#include "VantoSelector_h.h"
#include "com/module.h"
#include "com/registry_script_runner.h"
#include "platform/text.h"
#include "resource.h"

namespace vanto::selector {

namespace {

using com::RegistryReplacements;
using com::RegistryScriptMode;

// CSelector's registry map, run against HKEY_CLASSES_ROOT.
const char16_t kClassScript[] =
    u"HKCR\r\n"
    u"{\r\n"
    u"\tVantoSelector.Selector32.2 = s '%FriendlyName%'\r\n"
    u"\t{\r\n"
    u"\t\tCLSID = s '{5e2b7c41-83d0-4f6a-9b1e-2c7d40a9f318}'\r\n"
    u"\t}\r\n"
    u"\tVantoSelector.Selector32 = s '%FriendlyName%'\r\n"
    u"\t{\r\n"
    u"\t\tCLSID = s '{5e2b7c41-83d0-4f6a-9b1e-2c7d40a9f318}'\r\n"
    u"\t\tCurVer = s 'VantoSelector.Selector32.2'\r\n"
    u"\t}\r\n"
    u"\tNoRemove CLSID\r\n"
    u"\t{\r\n"
    u"\t\tForceRemove {5e2b7c41-83d0-4f6a-9b1e-2c7d40a9f318} = s '%FriendlyName%'\r\n"
    u"\t\t{\r\n"
    u"\t\t\tProgID = s 'VantoSelector.Selector32.2'\r\n"
    u"\t\t\tVersionIndependentProgID = s 'VantoSelector.Selector32'\r\n"
    u"\t\t\tForceRemove Programmable\r\n"
    u"\t\t\t%MODULETYPE% = s '%MODULE%'\r\n"
    u"\t\t\t{\r\n"
    u"\t\t\t\tval ThreadingModel = s 'apartment'\r\n"
    u"\t\t\t}\r\n"
    u"\t\t\tval AppID = s '%APPID%'\r\n"
    u"\t\t\tTypeLib = s '%MODULEGUID%'\r\n"
    u"\t\t}\r\n"
    u"\t}\r\n"
    u"}\r\n";

// The calling thread runs with the system default locale for the duration of a registration call.
class SystemLocaleScope {
 public:
  // The old locale is read in the initializer, before the body replaces it; the destructor
  // restores it on every return path.
  SystemLocaleScope() : saved_(GetThreadLocale()) { SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
  ~SystemLocaleScope() { SetThreadLocale(saved_); }
  SystemLocaleScope(const SystemLocaleScope&) = delete;
  SystemLocaleScope& operator=(const SystemLocaleScope&) = delete;

 private:
  LCID saved_;
};

// HRESULT_FROM_WIN32(0) is S_OK, so a failure that left no last error is turned into E_FAIL
// instead of looking like success.
HRESULT lastErrorResult() {
  DWORD e = GetLastError();
  return e ? HRESULT_FROM_WIN32(e) : E_FAIL;
}

// The AppID script: REGISTRY resource 101, single-byte text.
HRESULT loadAppIdScript(std::u16string& text) {
  // The DLL's own handle is needed, because a null module would make FindResourceW search the
  // executable of the process.
  HMODULE module = com::Module::instance().handle();
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(IDR_VANTOSELECTOR), L"REGISTRY");
  if (!found) return lastErrorResult();
  DWORD size = SizeofResource(module, found);
  HGLOBAL loaded = LoadResource(module, found);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) return lastErrorResult();
  // The resource size bounds the text, so the script needs no terminating NUL.
  text = platform::widenLatin1(std::string_view(static_cast<const char*>(data), size));
  return S_OK;
}

HRESULT runAppIdScript(RegistryScriptMode mode) {
  std::u16string text;
  HRESULT hr = loadAppIdScript(text);
  if (FAILED(hr)) return hr;
  RegistryReplacements replacements;
  com::Module::instance().addCommonReplacements(replacements);
  return com::runRegistryScript(text, replacements, mode);
}

// The script also uses %APPID%, which is not added here and therefore has to come from the common
// replacements.
HRESULT runClassScript(RegistryScriptMode mode) {
  const std::u16string path = platform::fromWide(com::Module::instance().fileName().c_str());
  // Stops before the script runs, since the server key would otherwise be written without a file
  // path.
  if (path.empty()) return lastErrorResult();
  RegistryReplacements replacements;
  com::Module::instance().addCommonReplacements(replacements);
  replacements.add(u"Module", path);
  replacements.add(u"Module_Raw", path);
  // Links the class key to the type library through its LIBID.
  replacements.add(u"MODULEGUID", com::guidTextUpper(LIBID_VantoSelector));
  // Becomes the name of the key under the CLSID whose default value is the DLL path.
  replacements.add(u"MODULETYPE", u"InprocServer32");
  replacements.add(u"FriendlyName", u"CSelector Object");
  return com::runRegistryScript(kClassScript, replacements, mode);
}

HRESULT loadOwnTypeLibrary(ITypeLib** library, std::wstring& path) {
  path = com::Module::instance().fileName();
  if (path.empty()) return lastErrorResult();
  // REGKIND_NONE loads the library without registering it, so loading it in order to unregister it
  // has no side effect on the registry.
  return LoadTypeLibEx(path.c_str(), REGKIND_NONE, library);
}

HRESULT registerTypeLibrary() {
  ITypeLib* library = nullptr;
  std::wstring path;
  HRESULT hr = loadOwnTypeLibrary(&library, path);
  if (FAILED(hr)) return hr;
  // The library is released below whatever this returns, and the result of the registration is
  // what the caller gets.
  hr = RegisterTypeLib(library, const_cast<LPOLESTR>(path.c_str()), nullptr);
  library->Release();
  return hr;
}

HRESULT unregisterTypeLibrary() {
  ITypeLib* library = nullptr;
  std::wstring path;
  HRESULT hr = loadOwnTypeLibrary(&library, path);
  if (FAILED(hr)) return hr;
  TLIBATTR* attr = nullptr;
  // The identity to unregister is read from the library itself, so GUID, version, locale and
  // system kind need no second copy here that could drift from the built library.
  hr = library->GetLibAttr(&attr);
  if (SUCCEEDED(hr)) {
    hr = UnRegisterTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid, attr->syskind);
    // The attributes belong to the library and must be given back before its last reference is
    // released.
    library->ReleaseTLibAttr(attr);
  }
  library->Release();
  return hr;
}

}  // namespace

HRESULT registerModule() {
  SystemLocaleScope locale;
  HRESULT hr = runAppIdScript(RegistryScriptMode::Register);
  if (FAILED(hr)) return hr;
  hr = runClassScript(RegistryScriptMode::Register);
  if (FAILED(hr)) return hr;
  return registerTypeLibrary();
}

// The AppID entries go last, after the class key that refers to them; a failure in either earlier
// step leaves them in place.
HRESULT unregisterModule() {
  SystemLocaleScope locale;
  HRESULT hr = runClassScript(RegistryScriptMode::Unregister);
  if (FAILED(hr)) return hr;
  hr = unregisterTypeLibrary();
  if (FAILED(hr)) return hr;
  return runAppIdScript(RegistryScriptMode::Unregister);
}

}  // namespace vanto::selector
