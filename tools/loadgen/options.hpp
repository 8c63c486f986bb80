#pragma once
// The command line of quarn-loadgen: which server, how many clients of each
// kind, how fast they join and how long the run lasts.

#include <cstdint>
#include <span>
#include <string_view>

#include <asio/ip/udp.hpp>

#include "quarn/core/result.hpp"

namespace quarn::tools::loadgen {

struct LoadOptions {
  asio::ip::udp::endpoint server;
  std::uint32_t players = 0;
  std::uint32_t spectators = 0;
  double ramp_per_sec = 10.0;  // joins started per second
  std::uint32_t seconds = 60;  // the run ends by itself after this
  bool calm = false;           // players order only idle villagers
};

inline constexpr std::uint32_t kMaxPlayers = 1000;
inline constexpr std::uint32_t kMaxSpectators = 4000;
inline constexpr double kMaxRamp = 1000.0;
inline constexpr std::uint32_t kMaxSeconds = 3600;

inline constexpr std::string_view kUsage =
    "uso: quarn-loadgen --server 127.0.0.1:PORT [--players N] [--spectators N] [--ramp-per-sec R] "
    "[--seconds S] [--calm]";

// The options after the program's name; a refusal names the option, the value
// and what is allowed.
core::Result<LoadOptions> parse_options(std::span<const std::string_view> args);

}  // namespace quarn::tools::loadgen
