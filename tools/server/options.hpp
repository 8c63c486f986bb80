#pragma once
// Command line of the headless server. Every setting that cannot work is
// refused here, before the server starts, with the option, the value and the
// allowed range in the message.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <asio/ip/udp.hpp>

#include "quarn/core/result.hpp"
#include "quarn/server/peer_limits.hpp"
#include "quarn/server/world_state.hpp"

namespace quarn::tools {

// Ranges of the numeric options.
inline constexpr std::uint32_t kMaxPlayersLimit = 1000;
inline constexpr double kTimeRateLimit = 86400.0;  // one game day per real second
inline constexpr std::uint32_t kDaysPerMonth = 30;
inline constexpr std::uint32_t kMonths = 12;
// Planet units around half the planet: farther there is nothing new to reach.
inline constexpr double kSpawnRadiusLimit = 40030.0;

struct ServerOptions {
  asio::ip::udp::endpoint bind;
  std::optional<std::filesystem::path> save_dir;
  std::optional<std::filesystem::path> cert_out;
  std::optional<std::string> account_url;  // http(s), without a trailing slash
  // The balance: a JSON file patched onto the defaults, then "path=value" overrides
  // in order; checked by `configure_balance` before the server starts.
  std::optional<std::filesystem::path> balance_file;
  std::vector<std::string> balance_overrides;
  server::ServerConfig config;
  // New keys admitted per address and hour (a burst of that many, then an even refill).
  std::uint32_t new_identities_per_hour = server::kNewIdentitiesPerHour;
  // A save whose world file cannot be read is set aside for a new world
  // instead of refusing the start.
  bool new_world = false;
  bool help = false;
};

// The --help text.
std::string usage();

core::Result<ServerOptions> parse_options(const std::vector<std::string>& args);

// Creates the save folder of a --save path (with the ".d" rule for an older
// single-file save) and checks that a file can be written into it, so that a
// folder the server could never save to is refused at start.
core::Status prepare_save_dir(const std::filesystem::path& save_path);

// "127.0.0.1:4433", "[::1]:4433".
std::string endpoint_text(const asio::ip::udp::endpoint& ep);

}  // namespace quarn::tools
