/*
 * Answers questions about the running module: its file path, its type library and the script
 * replacement made from the library's ID. Type information is looked up afresh on each call,
 * through a library that is opened and released again.
 */
#include "com/module.h"

#include <cwctype>
#include <vector>

#include "VantoSelector_h.h"
#include "platform/text.h"

namespace vanto::selector::com {

Module& Module::instance() {
  static Module module;
  return module;
}

std::wstring Module::fileName() const {
  std::vector<wchar_t> buffer(MAX_PATH);
  // Long paths: grow until the name fits (bounded, the system limit is 32767 units).
  while (buffer.size() <= 32768) {
    DWORD n = GetModuleFileNameW(handle(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    // A truncated name fills the buffer and returns its full size, so only a smaller count proves
    // that the whole path fits.
    if (n < buffer.size()) return std::wstring(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
  return {};
}

void Module::addCommonReplacements(RegistryReplacements& replacements) const {
  replacements.add(u"APPID", guidTextUpper(LIBID_VantoSelector));
}

HRESULT Module::loadTypeLibrary(ITypeLib** library) const {
  if (!library) return E_POINTER;
  *library = nullptr;
  HRESULT hr = LoadRegTypeLib(LIBID_VantoSelector, 1, 0, LANG_NEUTRAL, library);
  if (SUCCEEDED(hr)) return hr;
  std::wstring path = fileName();
  if (path.empty()) return HRESULT_FROM_WIN32(GetLastError());
  // REGKIND_NONE loads the library from the file without registering it.
  return LoadTypeLibEx(path.c_str(), REGKIND_NONE, library);
}

HRESULT Module::loadTypeInfo(REFGUID guid, ITypeInfo** info) const {
  if (!info) return E_POINTER;
  *info = nullptr;
  ITypeLib* library = nullptr;
  HRESULT hr = loadTypeLibrary(&library);
  if (FAILED(hr)) return hr;
  hr = library->GetTypeInfoOfGuid(guid, info);
  library->Release();
  return hr;
}

std::u16string guidTextUpper(REFGUID guid) {
  // The text of a GUID takes 38 characters and a terminator, so 40 units are enough.
  wchar_t text[40] = {};
  if (StringFromGUID2(guid, text, 40) == 0) return {};
  for (wchar_t* p = text; *p; ++p) *p = static_cast<wchar_t>(std::towupper(*p));
  return platform::fromWide(text);
}

}  // namespace vanto::selector::com
