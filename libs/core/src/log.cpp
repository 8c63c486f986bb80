#include "quarn/core/log.hpp"

#include <cstdio>
#include <mutex>

#include <spdlog/sinks/stdout_color_sinks.h>

#include "quarn/core/env.hpp"

namespace quarn::core {

std::shared_ptr<spdlog::logger> log(std::string_view target) {
  const std::string name(target);
  if (auto existing = spdlog::get(name)) return existing;
  // spdlog's registry is the one owner of loggers; creating twice from two
  // threads is resolved by asking the registry again.
  try {
    auto logger = spdlog::stderr_color_mt(name);
    logger->set_pattern("%Y-%m-%dT%H:%M:%S.%e %^%l%$ %n: %v");
    return logger;
  } catch (const spdlog::spdlog_ex&) {
    return spdlog::get(name);
  }
}

void tagged_line(std::string_view tag, std::string_view line) {
  if (spdlog::get_level() == spdlog::level::off) return;
  std::string out;
  out.reserve(tag.size() + line.size() + 4);
  out += '[';
  out += tag;
  out += "] ";
  out += line;
  out += '\n';
  // One fwrite per line: stdio locks the stream, so lines never interleave.
  std::fwrite(out.data(), 1, out.size(), stderr);
}

void init_logging_from_env() {
  auto level = spdlog::level::info;
  if (auto v = env_string("QUARN_LOG")) {
    auto parsed = spdlog::level::from_str(*v);
    if (parsed != spdlog::level::off || *v == "off") level = parsed;
  }
  spdlog::set_level(level);
}

}  // namespace quarn::core
