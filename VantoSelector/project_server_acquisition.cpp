// GetVantoProject: a running project server for a ProgID, or for a project file the server of the installation
// that start selection picks for it.
#include <windows.h>
#include <objbase.h>
#include <ole2.h>
#include <oleauto.h>

#include <string>

#include "platform/filesystem.h"
#include "platform/text.h"
#include "selector.h"
#include "selector_error.h"
#include "vantoenum.h"

namespace vanto::selector {

namespace {

// One reference to a COM object, released when it goes.
template <class T>
class Ref {
 public:
  Ref() = default;
  ~Ref() {
    if (p_) p_->Release();
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T** put() { return &p_; }
  void** putVoid() { return reinterpret_cast<void**>(&p_); }
  T* detach() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }

 private:
  T* p_ = nullptr;
};

class Bstr {
 public:
  explicit Bstr(const wchar_t* text) : b_(SysAllocString(text)) {
    if (!b_) throw SelectorException(E_OUTOFMEMORY);
  }
  Bstr() = default;
  ~Bstr() { SysFreeString(b_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return b_; }
  BSTR* put() { return &b_; }

 private:
  BSTR b_ = nullptr;
};

// getVantoToStart hands back one process-wide string that its next call overwrites, and it must not run on two
// threads at once; objects of several apartments may call GetVantoProject together, so the call and the copy of
// its result hold this lock.
SRWLOCK gStartSelectionLock = SRWLOCK_INIT;

class StartSelectionGuard {
 public:
  StartSelectionGuard() { AcquireSRWLockExclusive(&gStartSelectionLock); }
  ~StartSelectionGuard() { ReleaseSRWLockExclusive(&gStartSelectionLock); }
  StartSelectionGuard(const StartSelectionGuard&) = delete;
  StartSelectionGuard& operator=(const StartSelectionGuard&) = delete;
};

std::wstring installationToStart(const std::wstring& projectFile) {
  const StartSelectionGuard guard;
  return getVantoToStart(projectFile.c_str());
}

// The first type of the library whose name is exactly "Project" (case-sensitive); types whose name cannot be
// read are skipped.
bool findProjectType(ITypeLib* library, ITypeInfo** found) {
  const Bstr wanted(L"Project");
  const UINT count = library->GetTypeInfoCount();
  for (UINT i = 0; i < count; ++i) {
    Ref<ITypeInfo> info;
    if (FAILED(library->GetTypeInfo(i, info.put())) || !info.get()) continue;
    Bstr name;
    if (FAILED(info->GetDocumentation(MEMBERID_NIL, name.put(), nullptr, nullptr, nullptr))) continue;
    if (VarBstrCmp(name.get(), wanted.get(), LOCALE_USER_DEFAULT, 0) == static_cast<HRESULT>(VARCMP_EQ)) {
      *found = info.detach();
      return true;
    }
  }
  return false;
}

// Puts a new object into the running state and asks it for IProject; the first failing code, or S_OK.
HRESULT runAndQueryProject(IUnknown* object, IProject** project) {
  HRESULT hr = OleRun(object);
  if (FAILED(hr)) return hr;
  return object->QueryInterface(IID_IProject, reinterpret_cast<void**>(project));
}

// The ProgID road: no file test, no start selection, no registration, no error information.
HRESULT createByProgId(const std::wstring& progId, IProject** projectPtr) {
  CLSID clsid = {};
  HRESULT hr = progId[0] == L'{' ? CLSIDFromString(progId.c_str(), &clsid) : CLSIDFromProgID(progId.c_str(), &clsid);
  if (FAILED(hr)) return hr;
  Ref<IUnknown> object;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, object.putVoid());
  if (FAILED(hr)) return hr;
  Ref<IProject> project;
  hr = runAndQueryProject(object.get(), project.put());
  if (FAILED(hr)) return hr;
  *projectPtr = project.detach();
  return S_OK;
}

// The project-file road; every failure leaves as SelectorException.
IProject* createForProjectFile(const std::wstring& projectFile) {
  if (!platform::canOpenForReading(platform::fromWide(projectFile.c_str(), projectFile.size())))
    throw SelectorException(L"could not find '" + projectFile + L"'");
  const std::wstring server = installationToStart(projectFile) + L"\\Bin\\VantoCOM.exe";
  if (!platform::canOpenForReading(platform::fromWide(server.c_str(), server.size())))
    throw SelectorException(L"could not find VANTO COM at '" + server + L"'");

  Ref<ITypeLib> library;
  HRESULT hr = LoadTypeLib(server.c_str(), library.put());
  if (FAILED(hr)) throw SelectorException(hr);
  Ref<ITypeInfo> projectType;
  if (!findProjectType(library.get(), projectType.put()))
    throw SelectorException(L"Unable to find Project implementation");

  // Registration makes sure the server of this installation is the one that answers for the class; a failed
  // run (no registration tool, say) leaves whatever was registered before, which may still serve.
  registerCOM(server.c_str(), true);
  registerCOM(server.c_str(), false);

  Ref<IUnknown> object;
  hr = projectType->CreateInstance(nullptr, IID_IUnknown, object.putVoid());
  if (FAILED(hr)) throw SelectorException(hr);
  Ref<IProject> project;
  hr = runAndQueryProject(object.get(), project.put());
  if (FAILED(hr)) throw SelectorException(hr);
  return project.detach();
}

}  // namespace

STDMETHODIMP Selector::GetVantoProject(BSTR progId, IProject** projectPtr) {
  if (!projectPtr) return E_POINTER;
  *projectPtr = nullptr;
  try {
    const std::wstring argument = progId ? progId : L"";  // ends at the first NUL
    CLSID clsid = {};
    if (SUCCEEDED(CLSIDFromProgID(argument.c_str(), &clsid))) return createByProgId(argument, projectPtr);
    *projectPtr = createForProjectFile(argument);
    return S_OK;
  } catch (const SelectorException& e) {
    return reportSelectorError(e.message());
  } catch (...) {
    return reportSelectorError(L"an unknown exception occurred");
  }
}

}  // namespace vanto::selector
