// Processes that the engine's tests start: the crash tests' child (test_filedb_crash_child, built beside the test
// program) and the load test's workers (the load test program itself, in another role).
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace vanto::filedb::testing {

// The path of the running program.
inline std::string thisProgram() {
#ifdef _WIN32
  char self[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
  return std::string(self, n);
#else
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  return std::string(self, n > 0 ? static_cast<std::size_t>(n) : 0);
#endif
}

// The program called name in the running program's folder.
inline std::string programBeside(const std::string& name) {
  const std::string self = thisProgram();
#ifdef _WIN32
  return self.substr(0, self.find_last_of("\\/") + 1) + name + ".exe";
#else
  return self.substr(0, self.find_last_of('/') + 1) + name;
#endif
}

// A started process, which the test may kill and waits for. Copies refer to the same process.
class ChildProcess {
 public:
  static constexpr unsigned kNoLimit = ~0u;

  bool start(const std::string& program, const std::vector<std::string>& args) {
#ifdef _WIN32
    std::string line = "\"" + program + "\"";
    for (const std::string& a : args) line += " \"" + a + "\"";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      return false;
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    return true;
#else
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    return pid_ > 0;
#endif
  }

  void kill() {
#ifdef _WIN32
    if (process_) TerminateProcess(process_, 137);
#else
    if (pid_ > 0) ::kill(pid_, SIGKILL);
#endif
  }

  // True once the process has ended (waits up to ms, or for as long as it takes with kNoLimit); *status: its exit
  // status, 128 + the signal for one that a signal ended.
  bool wait(unsigned ms, int* status) {
#ifdef _WIN32
    if (!process_) return true;
    if (WaitForSingleObject(process_, ms == kNoLimit ? INFINITE : ms) != WAIT_OBJECT_0) return false;
    DWORD code = 1;
    GetExitCodeProcess(process_, &code);
    CloseHandle(process_);
    process_ = nullptr;
    *status = static_cast<int>(code);
    return true;
#else
    if (pid_ <= 0) return true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms == kNoLimit ? 0 : ms);
    for (;;) {
      int s = 0;
      const pid_t r = ::waitpid(pid_, &s, ms == kNoLimit ? 0 : WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        *status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
        return true;
      }
      if (r < 0 || std::chrono::steady_clock::now() >= until) return r < 0 && ms == kNoLimit;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
#endif
  }

 private:
#ifdef _WIN32
  HANDLE process_ = nullptr;
#else
  pid_t pid_ = -1;
#endif
};

// Runs the crash tests' child to its end or its crash; the exit status (a crash: not 0), -1 when it did not start.
inline int runChild(const std::vector<std::string>& args) {
  ChildProcess child;
  int status = -1;
  if (!child.start(programBeside("test_filedb_crash_child"), args)) return -1;
  return child.wait(ChildProcess::kNoLimit, &status) ? status : -1;
}

}  // namespace vanto::filedb::testing
