// BrowseForFolder: the shell's file-open dialog in folder mode, or the older folder browser where that dialog
// cannot be created. A cancelled or failed dialog gives E_FAIL without error information.
#include <windows.h>
#include <oleauto.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "selector.h"

namespace vanto::selector {

namespace {

// Clearing the pointer keeps a released interface from being used or released twice; a null
// pointer passes through untouched.
template <class T>
void release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// The shell gives back an item ID list, which is turned into a file system path and copied into a
// BSTR that the caller must free. A null list means the user cancelled.
HRESULT browseWithFolderBrowser(const wchar_t* title, BSTR* path) {
  BROWSEINFOW info = {};
  info.lpszTitle = title;
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
  if (!chosen) return E_FAIL;
  wchar_t buffer[MAX_PATH] = {};
  SHGetPathFromIDListW(chosen, buffer);
  // The list belongs to the shell's allocator, so it is freed there and not with delete.
  IMalloc* malloc = nullptr;
  if (SUCCEEDED(SHGetMalloc(&malloc)) && malloc) {
    malloc->Free(chosen);
    malloc->Release();
  }
  *path = SysAllocString(buffer);
  return *path ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

STDMETHODIMP Selector::BrowseForFolder(BSTR description, BSTR* path) {
  if (!path) return E_POINTER;
  *path = nullptr;
  // A null BSTR is a valid empty string in COM.
  const wchar_t* title = description ? description : L"";
  IFileDialog* dialog = nullptr;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileDialog,
                              reinterpret_cast<void**>(&dialog))) ||
      !dialog) {
    return browseWithFolderBrowser(title, path);
  }
  FILEOPENDIALOGOPTIONS options = 0;
  // The flag is added to the options already set, since SetOptions replaces the whole set.
  if (SUCCEEDED(dialog->GetOptions(&options))) dialog->SetOptions(options | FOS_PICKFOLDERS);
  dialog->SetTitle(title);
  IShellItem* start = nullptr;
  if (SUCCEEDED(SHCreateItemFromParsingName(L".", nullptr, IID_IShellItem, reinterpret_cast<void**>(&start))) &&
      start) {
    dialog->SetFolder(start);
  }
  // Stays E_FAIL unless a path is obtained, which covers a cancelled dialog: Show then returns a
  // failure code.
  HRESULT hr = E_FAIL;
  IShellItem* result = nullptr;
  if (SUCCEEDED(dialog->Show(nullptr)) && SUCCEEDED(dialog->GetResult(&result)) && result) {
    wchar_t* name = nullptr;
    if (SUCCEEDED(result->GetDisplayName(SIGDN_DESKTOPABSOLUTEPARSING, &name)) && name) {
      *path = SysAllocString(name);
      hr = *path ? S_OK : E_OUTOFMEMORY;
      // The name is task memory owned by this method, freed once the BSTR holds its own copy.
      CoTaskMemFree(name);
    }
  }
  release(result);
  release(start);
  release(dialog);
  return hr;
}

}  // namespace vanto::selector
