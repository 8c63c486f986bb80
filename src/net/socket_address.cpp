/*
 * Turns text into UDP endpoints and back; the host's shape is checked here, the rest by
 * quic::parse_endpoint.
 */
#include "net/socket_address.hpp"

#include <fmt/format.h>

#include "quarn/quic/quic.hpp"

namespace quarn::net {

std::optional<SocketAddr> parse_socket_address(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = text.substr(0, colon);
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  // "::1:4433" splits at its last colon into host "::1", which still holds colons without
  // brackets, so it is refused. "[::1]:4433" passes both checks.
  if (!bracketed && host.find(':') != std::string_view::npos) return std::nullopt;
  if (bracketed && host.find(':') == std::string_view::npos) return std::nullopt;  // "[1.2.3.4]" is no address
  auto parsed = quic::parse_endpoint(text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

std::string format_socket_address(const SocketAddr& addr) {
  if (addr.address().is_v6()) return fmt::format("[{}]:{}", addr.address().to_string(), addr.port());
  return fmt::format("{}:{}", addr.address().to_string(), addr.port());
}

}  // namespace quarn::net
