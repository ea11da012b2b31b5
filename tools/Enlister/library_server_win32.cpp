/*
 * Loads a DLL and calls its registration function on a separate thread, so that the caller can
 * give up waiting for it. The two threads share one heap-allocated LibraryCall: the worker fills
 * in the outcome, and the caller reads it only once the thread has ended. On the worker, the steps
 * nest: COM first, then the optional redirection of the classes root, then the DLL, and they are
 * undone in reverse order.
 */
#include <windows.h>

#include <objbase.h>

#include <cstdio>
#include <string>

#include "platform/error.h"
#include "platform/text.h"
#include "platform/win32/registry_key.h"
#include "platform/win32/unique_handle.h"
#include "server_registration.h"

namespace vanto::enlister {
namespace {

using platform::asWide;
using platform::fromUtf8;

typedef HRESULT(__stdcall* RegistrationEntry)();

// Passes the options to the worker and the outcome back; options is only borrowed from the caller
// of registerLibraryServer.
struct LibraryCall {
  const EnlisterOptions* options = nullptr;
  Outcome outcome;
};

// Pads to eight upper-case digits, so E_ACCESSDENIED reads 0x80070005; those ten characters and
// the terminator fit the buffer.
std::u16string hex(unsigned long value) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08lX", value);
  return fromUtf8(text);
}

// Runs on the worker thread: everything that could wait on the server happens here.
Outcome callRegistrationEntry(const EnlisterOptions& options) {
  const char* entryName = options.unregister ? "DllUnregisterServer" : "DllRegisterServer";
  const std::u16string entry = fromUtf8(entryName);

  const HRESULT initialised = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  platform::win32::RegistryKey userClasses;
  bool overridden = false;
  Outcome outcome;
  if (options.perUser) {
    if (userClasses.create(HKEY_CURRENT_USER, L"Software\\Classes", KEY_ALL_ACCESS) != ERROR_SUCCESS) {
      outcome = failure(kServerFailed, u"cannot open the current user's classes");
    } else if (RegOverridePredefKey(HKEY_CLASSES_ROOT, userClasses.get()) != ERROR_SUCCESS) {
      outcome = failure(kServerFailed, u"cannot point the classes root to the current user's classes");
    } else {
      overridden = true;
    }
  }
  // A failed redirection must stop here, or a per-user run would have the server write to the
  // normal classes root.
  if (outcome.exitCode == kSucceeded) {
    // With an absolute path, this flag makes the search for the DLL's dependencies start in the
    // DLL's own folder instead of the tool's.
    HMODULE library = LoadLibraryExW(asWide(options.image), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!library) {
      outcome = failure(kImageUnusable,
                        u"cannot load " + options.image + u": " + platform::errorText(GetLastError()));
    } else {
      RegistrationEntry call = reinterpret_cast<RegistrationEntry>(
          reinterpret_cast<void*>(GetProcAddress(library, entryName)));
      if (!call) {
        outcome = failure(kEntryPointMissing, options.image + u" has no " + entry);
      } else {
        const HRESULT hr = call();
        // FAILED tests for negative values only, so S_FALSE counts as success like S_OK.
        if (FAILED(hr)) outcome = failure(kServerFailed, entry + u" of " + options.image + u" failed with " + hex(hr));
      }
      FreeLibrary(library);
    }
  }
  // The redirection applies to the whole process, not just this thread; passing null restores the
  // normal root.
  if (overridden) RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
  // Each successful CoInitializeEx, S_FALSE included, needs one CoUninitialize; a failed one must
  // have none.
  if (SUCCEEDED(initialised)) CoUninitialize();
  return outcome;
}

DWORD WINAPI worker(void* parameter) {
  LibraryCall* call = static_cast<LibraryCall*>(parameter);
  try {
    call->outcome = callRegistrationEntry(*call->options);
  } catch (...) {
    // An exception that left the thread function would end the whole process, so it becomes an
    // outcome instead.
    call->outcome = failure(kServerFailed, u"out of memory");
  }
  return 0;
}

}  // namespace

Outcome registerLibraryServer(const EnlisterOptions& options) {
  // The call data lives on the heap: when the worker never returns, the process ends with it still in use.
  LibraryCall* call = new LibraryCall;
  call->options = &options;
  platform::win32::UniqueHandle thread(CreateThread(nullptr, 0, worker, call, 0, nullptr));
  if (!thread) {
    delete call;
    return failure(kServerFailed, u"cannot start a thread");
  }
  if (WaitForSingleObject(thread.get(), options.timeoutSeconds * 1000) != WAIT_OBJECT_0)
    return failure(kTimedOut, fromUtf8(options.unregister ? "DllUnregisterServer" : "DllRegisterServer") +
                                  u" of " + options.image + u" did not return within " +
                                  fromUtf8(std::to_string(options.timeoutSeconds)) + u" seconds");
  // The finished wait means the worker no longer touches call, so it can be copied and then
  // deleted.
  Outcome outcome = call->outcome;
  delete call;
  return outcome;
}

}  // namespace vanto::enlister
