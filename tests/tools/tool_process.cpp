/*
 * Runs a command-line tool that lies beside the test program as a real process and returns its
 * exit status and what it wrote to its two output streams. The child's standard streams are tied
 * to temporary files rather than pipes, so the caller can simply wait and read afterwards; no full
 * pipe can block the child. The order is fixed: the input file is written and closed, the child
 * started and awaited, the captures read, then all three files removed. The Windows and POSIX
 * branches differ in how they find, start and await the program.
 */
#include "tool_process.h"

#include <fstream>
#include <iterator>

#include "platform/file.h"
#include "platform/filesystem.h"
#include "platform/text.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/process_start.h"
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// POSIX leaves this declaration to the program. It is passed on below so that the tool sees the
// environment of the test.
extern char** environ;
#endif

namespace vanto::testing {
namespace {

// A file that cannot be opened gives an empty string, so a capture that was never made reads like
// a tool that printed nothing.
std::string readAll(const std::u16string& path) {
  std::string bytes;
  platform::File f;
  if (!f.open(path, platform::FileAccess::Read, platform::FileCreation::OpenExisting)) return bytes;
  char chunk[4096];
  std::uint64_t at = 0;
  std::size_t got = 0;
  while (f.readAt(at, chunk, sizeof chunk, &got) && got > 0) {
    bytes.append(chunk, got);
    at += got;
  }
  // The tool writes plain line feeds on every system: a carriage return would end up in a script's variables.
  return bytes;
}

// The process id keeps test programs running side by side apart, and the counter keeps the files
// of one program apart: process 1234 gets tool-test-1234-1.in, then tool-test-1234-2.out.
std::u16string captureFile(const char16_t* which) {
  static int counter = 0;
  return platform::temporaryFolder() + platform::kPathSeparator + u"tool-test-" +
         platform::fromUtf8(std::to_string(
#ifdef _WIN32
             GetCurrentProcessId()
#else
             getpid()
#endif
             )) +
         u"-" + platform::fromUtf8(std::to_string(++counter)) + which;
}

#ifdef _WIN32
// Replaces the file name in the path of the running test, so C:\\t\\tests.exe and "vantodb" give
// C:\\t\\vantodb.exe.
std::wstring programPath(const std::string& name) {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path, n);
  const std::u16string wide = platform::fromUtf8(name);
  return p.substr(0, p.find_last_of(L'\\')) + L"\\" + std::wstring(wide.begin(), wide.end()) + L".exe";
}

// Quotes one argument so that the C runtime's command-line parsing gives it back unchanged.
std::wstring quoted(const std::wstring& a) {
  // An empty argument must be quoted too, or it would vanish from the command line.
  if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos) return a;
  std::wstring out = L"\"";
  // Backslashes are held back because their meaning depends on what follows: they are special only
  // in front of a quotation mark.
  size_t backslashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // One backslash before a quotation mark becomes three: two stand for the original and the
    // third escapes the mark.
    if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
    else out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  // Trailing backslashes are doubled, since they now stand before the closing mark and would
  // otherwise escape it.
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// Shared for deletion: under Wine the handles that a child inherited can outlive it by a moment (its end is
// signalled before they are all closed), and the removal right after the wait must not meet a sharing violation.
HANDLE inheritableFile(const std::u16string& path, bool forReading = false) {
  // The TRUE makes the handle inheritable; without it the child could not use it as a standard
  // stream.
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  return CreateFileW(platform::asWide(path), forReading ? GENERIC_READ : GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_DELETE, &sa,
                     forReading ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Neither creates nor empties the target, unlike the capture files, and lets others keep it open
// for writing.
HANDLE existingFile(const std::u16string& path) {
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  return CreateFileW(platform::asWide(path), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}
#endif

}  // namespace

ToolRun runTool(const std::string& name, const std::vector<std::string>& arguments, const std::string& input,
                const std::string& outputTo) {
  ToolRun run;
  std::u16string inPath = captureFile(u".in"), outPath = captureFile(u".out"), errPath = captureFile(u".err");
  {
    platform::File in;
    // The file is made even when there is no input, so the child meets the end of its input at
    // once.
    if (in.open(inPath, platform::FileAccess::ReadWrite, platform::FileCreation::CreateAlways) && !input.empty())
      in.writeAt(0, input.data(), input.size());
  }
#ifdef _WIN32
  std::wstring program = programPath(name);
  std::wstring commandLine = quoted(program);
  for (const std::string& a : arguments) {
    std::u16string wide = platform::fromUtf8(a);
    commandLine += L" " + quoted(std::wstring(wide.begin(), wide.end()));
  }
  HANDLE in = inheritableFile(inPath, true);
  HANDLE out = outputTo.empty() ? inheritableFile(outPath) : existingFile(platform::fromUtf8(outputTo));
  HANDLE err = inheritableFile(errPath);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi = {};
  if (platform::win32::startProcess([&] {
        // CreateProcessW may write into the command line, so it gets the string's own buffer and
        // not a constant.
        return CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                              nullptr, &si, &pi) != FALSE;
      })) {
    // If the minute runs out, the exit code read next is STILL_ACTIVE, 259.
    WaitForSingleObject(pi.hProcess, 60000);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    run.status = static_cast<int>(code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  CloseHandle(in);
  CloseHandle(out);
  CloseHandle(err);
#else
  char self[4096];
  // readlink adds no terminating zero, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string program = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
  program = program.substr(0, program.find_last_of('/')) + "/" + name;
  // The pointers borrow from program and arguments, which both outlive the spawn call; the list
  // has to end with a null pointer.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::string inName = platform::toUtf8(inPath), outName = platform::toUtf8(outPath), errName = platform::toUtf8(errPath);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inName.c_str(), O_RDONLY, 0);
  // With a target given, outPath is never created and run.out stays empty.
  if (outputTo.empty())
    posix_spawn_file_actions_addopen(&actions, 1, outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  else
    posix_spawn_file_actions_addopen(&actions, 1, outputTo.c_str(), O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    // Only a normal exit sets the status; after a signal it keeps its initial value.
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
#endif
  run.out = readAll(outPath);
  run.err = readAll(errPath);
  platform::removeFile(inPath);
  platform::removeFile(outPath);
  platform::removeFile(errPath);
  return run;
}

}  // namespace vanto::testing
