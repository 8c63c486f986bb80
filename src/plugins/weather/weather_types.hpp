#pragma once
// The server's weather zones, as received, for the weather feature.

#include <vector>

#include "quarn/protocol/server_msg.hpp"

namespace quarn::plugins::weather {

struct WeatherSync {
  std::vector<protocol::WeatherMark> zones;
};

}  // namespace quarn::plugins::weather
