/*
 * Serves the staff commands: it looks players up by name, compares ranks, removes clients and
 * composes the Italian texts sent back. The functions work on a WorldState passed by reference and
 * take no lock themselves, so the caller must keep the world stable during each call. Name lookup,
 * the rank test and the kick are separate steps that the caller combines; kick_player does not
 * check rank itself.
 */
#include "quarn/server/staff.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "quarn/protocol/handshake.hpp"
#include "quarn/protocol/text.hpp"
#include "quarn/server/close_codes.hpp"
#include "quarn/server/dispatch.hpp"
#include "quarn/server/guilds.hpp"
#include "quarn/server/outbox.hpp"
#include "quarn/server/player_directory.hpp"
#include "quarn/server/roster.hpp"
#include "quarn/server/unicode_case.hpp"
#include "quarn/server/world_queries.hpp"

namespace quarn::server {
namespace {

using protocol::ServerMsg;

// Scans the whole settlement table on each call, and players_text reaches it once per connected
// client.
std::size_t settlements_owned(const WorldState& w, const PlayerId& id) {
  return static_cast<std::size_t>(
      std::count_if(w.settlements.begin(), w.settlements.end(), [&](const auto& s) { return s.second.owner == id; }));
}

}  // namespace

// A session channel takes precedence over a game client. If the requester has a channel entry
// holding no callback, the reply is dropped rather than sent to the client; it is also dropped
// when neither exists.
void send_command_reply(const WorldState& w, const PlayerId& requester, const std::string& text) {
  if (const auto ch = w.session_channels.find(requester); ch != w.session_channels.end()) {
    if (ch->second) ch->second(text);
    return;
  }
  if (const auto c = w.clients.find(requester); c != w.clients.end()) {
    send_to_client(c->second.sender, ServerMsg::CommandReply{text});
  }
}

void broadcast_notice(const WorldState& w, const std::string& text) { broadcast_to_clients(w, ServerMsg::Notice{text}); }

// The typed name is trimmed and both sides are lowercased, so " LUPO " finds "Lupo". The id list
// must match the clients table, since at() throws on an id that is missing there.
std::optional<PlayerId> find_online_player(const WorldState& w, std::string_view name) {
  const std::string wanted = unicode_lower(protocol::trim_white(name));
  for (const PlayerId& id : connected_player_ids(w)) {
    if (unicode_lower(w.clients.at(id).name) == wanted) return id;
  }
  return std::nullopt;
}

// Connected players are tried first, so someone online wins over another remembered player with
// the same name.
std::optional<PlayerId> find_player_by_name(const WorldState& w, std::string_view name) {
  if (auto online = find_online_player(w, name)) return online;
  const std::string wanted = unicode_lower(protocol::trim_white(name));
  for (const auto& [id, known] : w.player_names) {
    if (unicode_lower(known) == wanted) return id;
  }
  return std::nullopt;
}

// The comparison is strict: equal roles do not outrank each other. Nobody outranks themselves, and
// the console can never be a target, whatever its role.
bool outranks(const WorldState& w, const PlayerId& requester, const PlayerId& target) {
  if (target == requester || target == kConsoleId) return false;
  return known_role(w, requester) > known_role(w, target);
}

// Returns the sender and connection of the removed client, or nothing if the player was not
// connected. With close_now false the connection stays open and closing it is left to the caller.
// The player list is marked as changed in either case.
std::optional<KickedClient> kick_player(WorldState& w, const PlayerId& player, const std::string& text,
                                        bool close_now) {
  std::optional<KickedClient> kicked;
  if (const auto c = w.clients.find(player); c != w.clients.end()) {
    // The notice is queued before any close, and the home and both handles are copied out before
    // the erase, which destroys the client record and invalidates c.
    send_to_client(c->second.sender, ServerMsg::Kicked{text});
    if (c->second.home) w.homes[player] = *c->second.home;
    if (c->second.connection && close_now) c->second.connection->close(kCloseKicked, text);
    kicked = KickedClient{c->second.sender, c->second.connection};
    w.clients.erase(c);
    w.world_dirty = true;
  }
  w.player_list_dirty = true;
  return kicked;
}

// Keeps at most two units and drops the rest: 90 gives "1 min 30 s", 7200 gives "2 h" and 3661
// gives "1 h 1 min". Past a whole hour the minutes are shown even when zero, so 3605 gives "1 h 0
// min".
std::string format_duration(std::uint64_t s) {
  if (s == 0) return "adesso";
  if (s < 60) return fmt::format("{} s", s);
  if (s < 3600) return s % 60 == 0 ? fmt::format("{} min", s / 60) : fmt::format("{} min {} s", s / 60, s % 60);
  if (s % 3600 == 0) return fmt::format("{} h", s / 3600);
  return fmt::format("{} h {} min", s / 3600, (s % 3600) / 60);
}

std::string_view countdown_kind(bool restart) { return restart ? "riavvio" : "spegnimento"; }

std::string reason_suffix(const std::optional<std::string>& reason) {
  return reason ? fmt::format(" — {}", *reason) : std::string();
}

// Compares against the room left above now, because now + delay could wrap to a moment in the
// past. A delay too large to fit gives the maximum value instead.
std::uint64_t countdown_deadline(std::uint64_t now, std::uint64_t delay) {
  return delay > std::numeric_limits<std::uint64_t>::max() - now ? std::numeric_limits<std::uint64_t>::max()
                                                                  : now + delay;
}

std::string player_list_line(const WorldState& w, const PlayerId& id, const ConnectedClient& c) {
  const std::string role = c.role == protocol::Role::User ? "" : fmt::format(" [{}]", protocol::role_name(c.role));
  // One flag at most is shown; a muted spectator appears as a spectator.
  const char* flag = c.spectator ? " (spettatore)" : w.mutes.contains(id) ? " (silenziato)" : "";
  return fmt::format("  {}{}{} — {} villaggi, {}%", c.name, role, flag, settlements_owned(w, id), c.loading_percent);
}

std::string players_text(const WorldState& w) {
  if (w.clients.empty()) return "nessuno collegato";
  std::vector<std::string> lines;
  for (const auto& [id, c] : w.clients) lines.push_back(player_list_line(w, id, c));
  // The lines share the same indent and then start with the name, so sorting the text orders
  // players by name. The comparison is bytewise, which puts capitals before small letters.
  std::sort(lines.begin(), lines.end());
  return fmt::format("{} collegati:\n{}", w.clients.size(), fmt::join(lines, "\n"));
}

// The heading uses the connected client's name, then the remembered one, and falls back to the
// text as typed when the id has neither.
std::string whois_text(const WorldState& w, const PlayerId& id, std::string_view typed) {
  std::vector<std::string> lines;
  const auto client = w.clients.find(id);
  std::string name(typed);
  if (client != w.clients.end()) {
    name = client->second.name;
  } else if (const auto n = w.player_names.find(id); n != w.player_names.end()) {
    name = n->second;
  }
  lines.push_back(fmt::format("{} [{}]", name, protocol::short_identity_hex(id)));
  if (client != w.clients.end()) {
    lines.push_back(fmt::format("  collegato, ruolo {}", protocol::role_name(client->second.role)));
    if (client->second.spectator) lines.push_back("  spettatore (non gioca)");
    if (const auto m = w.mutes.find(id); m != w.mutes.end()) {
      lines.push_back(fmt::format("  silenziato fino a {}", protocol::format_unix_time(m->second)));
    }
  } else {
    lines.push_back("  non collegato");
  }
  if (const auto r = w.chat.roster.find(id); r != w.chat.roster.end()) {
    // Measures game time since the player's first recorded entry, in game years, whereas the last
    // access is shown as real time.
    lines.push_back(fmt::format("  {:.1f} anni di gioco, ultimo accesso {}",
                                (w.game_time - r->second.first_game_time) / kGameYearSeconds,
                                protocol::format_unix_time(r->second.last_seen_unix)));
  }
  std::vector<std::string> villages;
  for (const auto& [sid, s] : w.settlements) {
    if (s.owner != id) continue;
    // A settlement is active while live_until lies strictly after the game clock; at equality it
    // already counts as dormant. server_stats_text uses the same test.
    villages.push_back(fmt::format("{} abitanti ({})", s.population, s.live_until > w.game_time ? "attivo" : "sopito"));
  }
  if (villages.empty()) {
    lines.push_back("  nessun insediamento");
  } else {
    lines.push_back(fmt::format("  {} insediamenti: {}", villages.size(), fmt::join(villages, ", ")));
  }
  if (const auto guild = guild_name_of(w, id)) lines.push_back(fmt::format("  gilda: {}", *guild));
  return fmt::format("{}", fmt::join(lines, "\n"));
}

std::string server_stats_text(const WorldState& w, std::uint64_t now, const TickSummary& ticks) {
  // The subtraction is unsigned, so a wall clock set back before the start time must give 0
  // instead of wrapping.
  const std::uint64_t up = now > w.started_unix ? now - w.started_unix : 0;
  std::uint32_t inhabitants = 0;
  std::size_t active = 0;
  for (const auto& [id, s] : w.settlements) {
    inhabitants += s.population;  // wraps, like the counters it sums
    if (s.live_until > w.game_time) ++active;
  }
  std::string last = fmt::format("velocità ×{:.0f}", w.clock_rate);
  if (w.clock_frozen) last += ", FERMO";
  if (w.maintenance) last += ", in manutenzione";
  if (w.countdown) {
    // A deadline already passed shows 0 seconds left, for the same reason.
    const std::uint64_t left = w.countdown->deadline > now ? w.countdown->deadline - now : 0;
    last += fmt::format(", {} fra {} s", countdown_kind(w.countdown->restart), left);
  }
  const auto warning = tick_warning_text(ticks);
  // Minutes are padded to two digits: an uptime of 3900 seconds prints as "1h05". The warning
  // brings its own line break, so no blank line is left when there is none.
  return fmt::format(
      "acceso da {}h{:02}, tick medio {:.1f} ms\n{} giocatori, {} insediamenti ({} attivi), {} abitanti\n"
      "{} unità simulate, {} edifici, {} alberi abbattuti\n{}\n{}{}",
      up / 3600, (up % 3600) / 60, w.mean_step_ms, w.clients.size(), w.settlements.size(), active, inhabitants,
      w.units.size(), w.buildings.size(), w.felled_trees.size(), last, tick_report_text(ticks),
      warning ? "\n" + *warning : std::string());
}

}  // namespace quarn::server
