#include "quarn/server/fatal.hpp"

#include <algorithm>

#include "quarn/core/log.hpp"

namespace quarn::server {

void FatalLog::record(const std::string& task, const std::string& what) {
  std::string entry = task + ": " + what;
  {
    std::lock_guard lock(mutex_);
    // A task that meets the same fault on every tick reports it once.
    if (std::find(entries_.begin(), entries_.end(), entry) != entries_.end()) return;
    entries_.push_back(std::move(entry));
  }
  core::log("quarn_server")->error("errore fatale in {}: {}", task, what);
}

std::vector<std::string> FatalLog::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

}  // namespace quarn::server
