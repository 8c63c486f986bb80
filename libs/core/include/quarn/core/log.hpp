#pragma once
// Logging, two ways:
//  - structured events: spdlog loggers named after their target ("server::net");
//    log(target) returns the shared logger for a target, created on first use and
//    writing to standard error. Safe from any thread.
//  - plain tagged lines: tagged("net", "...") writes "[net] ..." to standard error.
// Secrets (tokens, keys, passwords) are never passed to either.

#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace quarn::core {

std::shared_ptr<spdlog::logger> log(std::string_view target);

// Writes one "[tag] line" to standard error, whole (no interleaving between threads).
void tagged_line(std::string_view tag, std::string_view line);

template <typename... Args>
void tagged(std::string_view tag, fmt::format_string<Args...> f, Args&&... args) {
  tagged_line(tag, fmt::format(f, std::forward<Args>(args)...));
}

// Sets the level of every logger from QUARN_LOG ("trace", "debug", "info",
// "warn", "error", "off"); info when unset or unknown.
void init_logging_from_env();

}  // namespace quarn::core
