#include "registration/type_library_registration.h"

#include <windows.h>

#include <oleauto.h>
#include <rpc.h>

#include <string>
#include <vector>

#include "platform/failure.h"
#include "platform/file.h"
#include "platform/filesystem.h"
#include "platform/text.h"
#include "platform/win32/registry_key.h"
#include "registration/elevation.h"
#include "registration/type_library_file_check.h"

namespace vanto::registration {
namespace {

using platform::asWide;
using platform::fromWide;
using platform::win32::RegistryKey;

constexpr DWORD kFullPathCapacity = 4096;
// The registry allows no deeper nesting than this; a tree that seems deeper is not walked further.
constexpr int kMaximumKeyDepth = 512;

// Cut-off or damaged stand-alone libraries are refused here, before the system's loader could trip over them.
bool fitsItsFile(const std::u16string& path) {
  platform::File file;
  std::uint64_t size = 0;
  if (!file.open(path, platform::FileAccess::Read, platform::FileCreation::OpenExisting) || !file.size(&size))
    return false;
  return typeLibraryFitsItsFile(
      [&](std::uint64_t offset, void* out, std::size_t n) -> std::size_t {
        std::size_t got = 0;
        return file.readAt(offset, out, n, &got) ? got : 0;
      },
      size);
}

// Owns a type library and the attributes read from it.
class LoadedTypeLibrary {
 public:
  ~LoadedTypeLibrary() {
    if (attributes_) library_->ReleaseTLibAttr(attributes_);
    if (library_) library_->Release();
  }
  ITypeLib** put() { return &library_; }
  const TLIBATTR* attributes() {
    if (!attributes_ && FAILED(library_->GetLibAttr(&attributes_))) attributes_ = nullptr;
    return attributes_;
  }

 private:
  ITypeLib* library_ = nullptr;
  TLIBATTR* attributes_ = nullptr;
};

std::u16string libidText(const GUID& libid) {
  RPC_WSTR text = nullptr;
  if (UuidToStringW(const_cast<GUID*>(&libid), &text) != RPC_S_OK || !text)
    throw platform::Failure("unable to convert LIBID");
  std::u16string result = fromWide(reinterpret_cast<const wchar_t*>(text));
  RpcStringFreeW(&text);
  return result;
}

// Deletes name below parent with all its subkeys, every key opened in the given view. The names of a level are
// read before anything of it is deleted, so that a key that refuses deletion cannot make the walk run forever.
void deleteKeyTree(HKEY parent, const std::wstring& name, REGSAM access, REGSAM view, int depth) {
  if (depth > kMaximumKeyDepth) return;
  RegistryKey key;
  if (key.open(parent, name.c_str(), access) != ERROR_SUCCESS) return;
  std::vector<std::wstring> children;
  wchar_t child[256];  // key names are at most 255 characters
  for (DWORD index = 0;; ++index) {
    DWORD length = sizeof(child) / sizeof(child[0]);
    const LONG status = RegEnumKeyExW(key.get(), index, child, &length, nullptr, nullptr, nullptr, nullptr);
    if (status != ERROR_SUCCESS) break;
    children.emplace_back(child, length);
  }
  for (const std::wstring& c : children) deleteKeyTree(key.get(), c, access, view, depth + 1);
  key.close();
  RegDeleteKeyExW(parent, name.c_str(), view, 0);
}

void createKeyWithDefault(HKEY base, const std::u16string& subkey, const std::u16string& value, REGSAM access) {
  RegistryKey key;
  if (key.create(base, asWide(subkey), access) != ERROR_SUCCESS)
    throw platform::Failure("unable to create registry entry");
  const DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(char16_t));
  if (RegSetValueExW(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(asWide(value)), bytes) !=
      ERROR_SUCCESS)
    throw platform::Failure("unable to set registry entry");
}

}  // namespace

bool readTypeLibraryRecord(const wchar_t* path, TypeLibraryRecord& record) {
  if (!path || !platform::canOpenForReading(platform::fromWide(path))) return false;
  std::vector<wchar_t> fullPath(kFullPathCapacity);
  const DWORD length = GetFullPathNameW(path, kFullPathCapacity, fullPath.data(), nullptr);
  // A result at or above the capacity is the size that would be needed: the buffer holds no path then.
  if (length == 0 || length >= kFullPathCapacity) throw platform::Failure("unable to determine full path name");

  LoadedTypeLibrary library;
  if (!fitsItsFile(fromWide(fullPath.data(), length))) throw platform::Failure("loading typelib failed");
  if (FAILED(LoadTypeLib(fullPath.data(), library.put()))) throw platform::Failure("loading typelib failed");
  const TLIBATTR* attributes = library.attributes();
  if (!attributes) return false;
  record = makeTypeLibraryRecord(fromWide(fullPath.data(), length), libidText(attributes->guid),
                                 static_cast<int>(attributes->syskind), attributes->wMajorVerNum,
                                 attributes->wMinorVerNum);
  return true;
}

void writeTypeLibraryRecord(const TypeLibraryRecord& record, bool elevated) {
  const REGSAM access = record.access;
  const REGSAM view = access & (KEY_WOW64_32KEY | KEY_WOW64_64KEY);
  RegistryKey base;
  if (base.open(elevated ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, L"Software\\Classes\\Typelib", access) !=
      ERROR_SUCCESS)
    throw platform::Failure("unable to open CLSID registry entry");

  deleteKeyTree(base.get(), std::wstring(asWide(record.libid)), access, view, 0);

  std::u16string helpFolder;
  const std::u16string versionKey = record.libid + u"\\" + record.version;
  createKeyWithDefault(base.get(), record.libid, u"", access);
  createKeyWithDefault(base.get(), versionKey, record.name, access);
  createKeyWithDefault(base.get(), versionKey + u"\\0", u"", access);
  createKeyWithDefault(base.get(), versionKey + u"\\0\\" + record.platform, record.path, access);
  createKeyWithDefault(base.get(), versionKey + u"\\FLAGS", u"0", access);
  if (!folderOfPath(record.path, helpFolder)) throw platform::Failure("unable to determine filepath");
  createKeyWithDefault(base.get(), versionKey + u"\\HELPDIR", helpFolder, access);
}

bool registerTypeLibrary(const wchar_t* path) {
  const bool elevated = isProcessElevated();
  TypeLibraryRecord record;
  if (!readTypeLibraryRecord(path, record)) return false;
  writeTypeLibraryRecord(record, elevated);
  return true;
}

}  // namespace vanto::registration
