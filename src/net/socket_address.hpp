#pragma once
// Socket addresses as players and the server list write them: a dotted IPv4
// address and a port ("10.0.0.5:4433"), or an IPv6 address in brackets and a
// port ("[::1]:4433"). No name is resolved, and an IPv6 address without
// brackets is refused (its last colon cannot be told from the port's).

#include <optional>
#include <string>
#include <string_view>

#include <asio/ip/udp.hpp>

namespace quarn::net {

using SocketAddr = asio::ip::udp::endpoint;

std::optional<SocketAddr> parse_socket_address(std::string_view text);
// "a.b.c.d:port" or "[v6]:port".
std::string format_socket_address(const SocketAddr& addr);

}  // namespace quarn::net
