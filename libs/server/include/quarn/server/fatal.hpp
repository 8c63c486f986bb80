#pragma once
// Fatal errors of one server task or thread: a violated invariant, a poisoned
// world lock. They end the task that meets them (the other tasks go on) and are
// reported to the host through `ServerHandle::fatal_errors`, never by ending the
// process.

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarn::server {

class FatalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Fatal errors met by the server's tasks, kept for the host; the same error of
// the same task is kept (and logged) once. Thread-safe.
class FatalLog {
 public:
  void record(const std::string& task, const std::string& what);
  std::vector<std::string> entries() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

}  // namespace quarn::server
