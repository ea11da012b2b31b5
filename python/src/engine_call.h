// The scope of one call into the core on behalf of an object: the GIL is released, so that other threads run
// while the file is read or written, and the object's own lock is held, so that two threads sharing one object
// take turns instead of corrupting it. reacquire() takes the GIL back (keeping the lock) to build results from
// the core's buffers; the destructor takes it back too, before an exception leaves.
#pragma once

#include <mutex>

#include <Python.h>

namespace vanto::python {

class EngineCall {
 public:
  explicit EngineCall(std::mutex& lock) : thread_(PyEval_SaveThread()), lock_(lock) {}
  ~EngineCall() { reacquire(); }
  EngineCall(const EngineCall&) = delete;
  EngineCall& operator=(const EngineCall&) = delete;

  void reacquire() {
    if (thread_) {
      PyEval_RestoreThread(thread_);
      thread_ = nullptr;
    }
  }

 private:
  PyThreadState* thread_;  // declared first: the GIL is let go before the lock is waited for
  std::lock_guard<std::mutex> lock_;
};

}  // namespace vanto::python
