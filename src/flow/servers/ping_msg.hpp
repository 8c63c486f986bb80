#pragma once
// One measured round trip to a listed server, from the network pump to the server list.

#include <cstdint>

#include "net/socket_address.hpp"

namespace quarn::game::servers {

struct PingMsg {
  net::SocketAddr addr;
  std::uint32_t ms = 0;
};

}  // namespace quarn::game::servers
