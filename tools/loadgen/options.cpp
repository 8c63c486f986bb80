/*
 * Reads the arguments in one pass from left to right into a LoadOptions and stops at the first
 * refusal. Each value is checked as it is read; what depends on the whole line, a server given and
 * at least one client asked for, is checked after the loop. Options left out keep their defaults,
 * and a repeated one overwrites the earlier value.
 */
#include "options.hpp"

#include <optional>
#include <string>

#include "quarn/quic/quic.hpp"
#include "quarn/tools/cli.hpp"

namespace quarn::tools::loadgen {

namespace {

// Only this machine's own addresses: the tool is a load, never pointed at a
// server somebody else runs.
core::Status check_loopback(std::string_view text, const asio::ip::udp::endpoint& ep) {
  const auto a = ep.address();
  const bool loop = a.is_v4() ? (a.to_v4().to_uint() >> 24) == 127 : a.to_v6() == asio::ip::address_v6::loopback();
  if (!loop) return core::Error::format("--server {}: solo indirizzi di loopback (ammessi 127.0.0.0/8 e ::1)", text);
  if (ep.port() == 0) return core::Error::format("--server {}: porta 0 (ammesse 1–65535)", text);
  return core::ok();
}

}  // namespace

core::Result<LoadOptions> parse_options(std::span<const std::string_view> args) {
  LoadOptions o;
  std::optional<asio::ip::udp::endpoint> server;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (a == "--calm") {
      o.calm = true;
      continue;
    }
    if (a != "--server" && a != "--players" && a != "--spectators" && a != "--ramp-per-sec" && a != "--seconds") {
      return core::Error::format("opzione sconosciuta: {} ({})", a, kUsage);
    }
    // A following option is not taken as the value, so `--players --calm` is refused here; a
    // single dash passes, and `-1` is left to read_number.
    if (i + 1 >= args.size() || args[i + 1].starts_with("--")) {
      return core::Error::format("{} vuole un valore ({})", a, kUsage);
    }
    const std::string_view v = args[++i];
    core::Status st = core::ok();
    if (a == "--server") {
      auto ep = quic::parse_endpoint(v);
      if (!ep) return core::Error::format("--server {}: non è un indirizzo IP:PORTA ({})", v, ep.error().what());
      st = check_loopback(v, *ep);
      server = *ep;
    } else if (a == "--players") {
      st = read_number<std::uint32_t>(a, v, 0, kMaxPlayers, o.players);
    } else if (a == "--spectators") {
      st = read_number<std::uint32_t>(a, v, 0, kMaxSpectators, o.spectators);
    } else if (a == "--ramp-per-sec") {
      // The lower bound keeps the rate above zero, as the launcher divides by it: at 0.1, joins
      // start ten seconds apart.
      st = read_number<double>(a, v, 0.1, kMaxRamp, o.ramp_per_sec);
    } else {
      st = read_number<std::uint32_t>(a, v, 1, kMaxSeconds, o.seconds);
    }
    if (!st) return std::move(st).error();
  }
  if (!server) return core::Error::format("--server è obbligatorio ({})", kUsage);
  if (o.players + o.spectators == 0) {
    return core::Error("--players 0 e --spectators 0: nessun client (ammesso almeno uno in tutto)");
  }
  o.server = *server;
  return o;
}

}  // namespace quarn::tools::loadgen
