#pragma once
// Collects the server's log lines for a test. Create it before the server and
// let it go after (the logger's sinks must not change while tasks log).

#include <algorithm>
#include <chrono>
#include <thread>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "quarn/core/log.hpp"

namespace quarn::server::testing {

class LogCapture {
 public:
  // The lines of one target; with `debug`, debug lines too while the capture lives.
  explicit LogCapture(std::string_view target = "quarn_server", bool debug = false)
      : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8192)), logger_(core::log(target)) {
    sink_->set_pattern("%l %v");  // "info connessione da …"
    logger_->sinks().push_back(sink_);
    level_ = logger_->level();
    if (debug) logger_->set_level(spdlog::level::debug);
  }
  ~LogCapture() {
    logger_->set_level(level_);
    auto& sinks = logger_->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const { return sink_->last_formatted(); }
  // Lines that contain every one of the parts.
  std::size_t count(std::initializer_list<std::string_view> parts) const {
    const auto all = lines();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const std::string& l) {
      return std::all_of(parts.begin(), parts.end(), [&](std::string_view p) { return l.find(p) != std::string::npos; });
    }));
  }
  // Waits until at least n lines hold every part (server tasks log after the
  // client has already seen the outcome); the count at the end. The limit only
  // ends a wait for a line that never comes: a loaded machine may take seconds.
  std::size_t wait_for(std::initializer_list<std::string_view> parts, std::size_t n = 1,
                       std::chrono::milliseconds limit = std::chrono::seconds(120)) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::size_t seen = count(parts);
    while (seen < n && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      seen = count(parts);
    }
    return seen;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> logger_;
  spdlog::level::level_enum level_ = spdlog::level::info;
};

}  // namespace quarn::server::testing
