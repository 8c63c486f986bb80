/*
 * Converts server messages to and from bytes, and derives a few display values: a territory's hue,
 * how recently a player was seen, and village names.
 */
#include "quarn/protocol/server_msg.hpp"

#include <fmt/format.h>

#include "quarn/protocol/framing.hpp"

namespace quarn::protocol {

std::uint8_t territory_hue(const PlayerId& owner) {
  unsigned sum = 0;
  // The byte sum wraps at 256, so bytes adding up to 300 give hue 44.
  for (auto b : owner) sum += b;
  return static_cast<std::uint8_t>(sum % 256);
}

LastSeen last_seen_for(bool online, std::optional<std::uint64_t> seconds_ago) {
  if (online) return LastSeen::Online;
  // An unknown time counts as the longest absence. Each limit below belongs to the next step:
  // exactly 86400 seconds is already Week.
  if (!seconds_ago) return LastSeen::Older;
  const std::uint64_t s = *seconds_ago;
  if (s < 86400) return LastSeen::Day;
  if (s < 604800) return LastSeen::Week;
  if (s < 1209600) return LastSeen::Fortnight;
  if (s < 2592000) return LastSeen::Month;
  if (s < 31536000) return LastSeen::Year;
  return LastSeen::Older;
}

std::string village_name(std::string_view player_name, bool capital, std::uint64_t town_hall_id) {
  if (capital) return fmt::format("{}ia", player_name);
  // Keeps the last three digits: id 12345 gives "Colonia 345", as does 345.
  return fmt::format("Colonia {}", town_hall_id % 1000);
}

core::Result<std::vector<std::uint8_t>> encode_server_message(const ServerMsg& msg) {
  return core::serial::encode(msg);
}

core::Result<std::vector<std::uint8_t>> encode_server_frame(const ServerMsg& msg) { return encode_framed(msg); }

core::Result<std::span<const std::uint8_t>> encode_server_body(const ServerMsg& msg, core::serial::Writer& scratch) {
  return encode_body(msg, scratch);
}

core::Result<ServerMsg> decode_server_message(std::span<const std::uint8_t> body) {
  return core::serial::decode<ServerMsg>(body);
}

}  // namespace quarn::protocol
