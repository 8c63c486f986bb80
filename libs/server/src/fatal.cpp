#include "quarn/server/fatal.hpp"

#include "quarn/core/log.hpp"

namespace quarn::server {

void FatalLog::record(const std::string& task, const std::string& what) {
  core::log("quarn_server")->error("errore fatale in {}: {}", task, what);
  std::lock_guard lock(mutex_);
  entries_.push_back(task + ": " + what);
}

std::vector<std::string> FatalLog::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

}  // namespace quarn::server
