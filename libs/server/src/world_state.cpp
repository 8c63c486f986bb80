/*
 * Sets up a new world's clock from its configuration and notes the real time at which it was
 * created.
 */
#include "quarn/server/world_state.hpp"

#include <algorithm>
#include <chrono>

namespace quarn::server {

double start_game_time(std::uint32_t start_day, std::uint32_t start_month) {
  // Zero counts as the first day or month, larger values stop at 30 and 12: day 15 of month 3
  // gives (14 + 60) * 86400 = 6393600.
  const double d = start_day == 0 ? 0.0 : static_cast<double>(std::min<std::uint32_t>(start_day - 1, 29));
  const double m = start_month == 0 ? 0.0 : static_cast<double>(std::min<std::uint32_t>(start_month - 1, 11));
  return (d + 30.0 * m) * 86400.0;
}

WorldState::WorldState(ServerConfig cfg) : config(std::move(cfg)) {
  game_time = start_game_time(config.start_day, config.start_month);
  clock_rate = config.time_rate;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  started_unix = secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

}  // namespace quarn::server
