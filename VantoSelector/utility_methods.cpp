// GetLocationVantoXLA, MD5File and MD5Buffer.
#include <windows.h>
#include <oleauto.h>

#include <string>
#include <vector>

#include "com/module.h"
#include "md5_digest.h"
#include "platform/file.h"
#include "platform/filesystem.h"
#include "platform/text.h"
#include "selector.h"
#include "selector_error.h"

namespace vanto::selector {

namespace {

// Gives the caller a new BSTR to free with SysFreeString. Empty text still yields a non-null BSTR
// of length 0, so a null result means only that the allocation failed.
HRESULT handOut(const std::wstring& text, BSTR* out) {
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

STDMETHODIMP Selector::GetLocationVantoXLA(BSTR* pathToXLA) {
  if (!pathToXLA) return E_POINTER;
  *pathToXLA = nullptr;
  wchar_t name[MAX_PATH] = {};
  DWORD n = GetModuleFileNameW(com::Module::instance().handle(), name, MAX_PATH);
  // A truncated name returns n == MAX_PATH, and the last slot then holds no character of the path,
  // so 259 are kept. A failed call returns 0: the path is empty, the loop below never runs and the
  // "Unable to locate" error follows.
  if (n >= MAX_PATH) n = MAX_PATH - 1;
  std::wstring path(name, n);
  // The first character is not examined: a name that is only "\" has no folder part.
  std::size_t slash = std::wstring::npos;
  for (std::size_t i = path.size(); i-- > 1;) {
    if (path[i] == L'\\') {
      slash = i;
      break;
    }
  }
  if (slash == std::wstring::npos) return reportSelectorError(L"Unable to locate the path to vanto.xla");
  path.erase(slash + 1);
  path += L"vanto.xla";
  // The test is an open for reading, so a file that exists but cannot be opened is reported as
  // missing too.
  if (!platform::canOpenForReading(platform::fromWide(path.c_str(), path.size())))
    return reportSelectorError(L"File does not exist on the expected location: " + path);
  return handOut(path, pathToXLA);
}

STDMETHODIMP Selector::MD5File(BSTR filename, BSTR* digest) {
  if (!digest) return E_POINTER;
  *digest = nullptr;
  if (!filename) return E_POINTER;
  const std::wstring name(filename);  // ends at the first NUL
  auto failure = [&name]() {
    wchar_t text[1024];
    // wsprintfW writes at most 1024 characters, the size of text, so a very long name is cut short
    // in the message.
    wsprintfW(text, L"Error reading file \"%s\"", name.c_str());
    return reportSelectorError(text);
  };
  platform::File file;
  if (!file.open(platform::fromWide(name.c_str(), name.size()), platform::FileAccess::Read,
                 platform::FileCreation::OpenExisting))
    return failure();
  Md5 md5;
  std::vector<unsigned char> chunk(1024);
  bool hashed = md5.ok();
  std::uint64_t offset = 0;
  std::size_t got = 0;
  bool readError = false;
  // A short read is no end of file: offset advances by what was got, and only a read of 0 bytes
  // ends the loop. An empty file skips update and gets the digest of no input.
  for (;;) {
    if (!file.readAt(offset, chunk.data(), chunk.size(), &got)) {
      readError = true;
      break;
    }
    if (got == 0) break;
    offset += got;
    // After a hash failure the file is still read to its end, because a read error takes
    // precedence in the result.
    if (hashed) hashed = md5.update(chunk.data(), got);
  }
  std::array<std::uint8_t, 16> value{};
  if (hashed) hashed = md5.finish(value);
  file.close();
  if (readError) return failure();
  if (!hashed) return reportSelectorError(hresultText(NTE_BAD_ALGID));
  return handOut(digestText(value), digest);
}

STDMETHODIMP Selector::MD5Buffer(BSTR buffer, BSTR* digest) {
  if (!digest) return E_POINTER;
  *digest = nullptr;
  if (!buffer) return E_POINTER;
  const std::u16string text = platform::fromWide(buffer);  // ends at the first NUL
  // The runtime's default locale maps U+0001..U+00FF to the byte of the same value; anything else is a
  // conversion error. The digest covers the converted characters and the terminating zero byte.
  std::string bytes;
  if (!platform::narrowLatin1(text, bytes))
    return reportSelectorError(L"error while converting unicode string to multibyte character string");
  // "abc" is hashed as the four bytes 61 62 63 00, so its digest differs from MD5File's for a file
  // holding just abc.
  bytes.push_back('\0');
  Md5 md5;
  std::array<std::uint8_t, 16> value{};
  if (!md5.ok() || !md5.update(bytes.data(), bytes.size()) || !md5.finish(value))
    return reportSelectorError(hresultText(NTE_BAD_ALGID));
  return handOut(digestText(value), digest);
}

}  // namespace vanto::selector
