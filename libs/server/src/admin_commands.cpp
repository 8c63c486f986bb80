/*
 * Carries out staff commands against the shared world and runs the countdown that ends the
 * process. run_admin_command logs the command, turns away what an embedded server does not offer,
 * and visits the command variant with Commands, whose handlers take the world lock, change state
 * and answer the requester. Reboot and shutdown only store a countdown in the world;
 * tick_shutdown_countdown later announces it, then removes the players, saves and exits. No lock
 * is held across a wait or a save, and helpers that take a WorldState rely on the caller's guard.
 */
#include "admin_commands.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <glm/geometric.hpp>

#include "quarn/core/log.hpp"
#include "quarn/protocol/balance/lookups.hpp"
#include "quarn/protocol/balance/patch.hpp"
#include "quarn/protocol/geometry.hpp"
#include "quarn/protocol/handshake.hpp"
#include "quarn/protocol/text.hpp"
#include "quarn/server/balance.hpp"
#include "quarn/server/close_codes.hpp"
#include "quarn/server/dispatch.hpp"
#include "quarn/server/outbox.hpp"
#include "quarn/server/replies.hpp"
#include "quarn/server/server.hpp"
#include "quarn/server/settlements.hpp"
#include "quarn/server/staff.hpp"
#include "quarn/server/view_updates.hpp"
#include "quarn/server/wall_clock.hpp"
#include "quarn/server/world_geometry.hpp"
#include "quarn/server/world_queries.hpp"
#include "world_dispatch.hpp"

namespace quarn::server {
namespace {

using protocol::AdminCommand;
using protocol::ServerMsg;
namespace pb = protocol::balance;

auto logger() { return core::log("quarn_server"); }

// Indexed by the variant's index when a command is logged, so the order must match the
// alternatives of AdminCommand::value. A new alternative needs its name at the same position.
constexpr std::array<const char*, 20> kCommandNames{
    "ban",   "unban", "kick",   "mute",  "unmute",  "players",     "whois", "tp",          "announce", "weather",
    "give",  "freeze", "spawn", "clock", "balance", "maintenance", "save",  "serverstats", "reboot",   "shutdown"};

constexpr double kMuteMinutesDefault = 60.0;
// 43200 minutes are 30 days.
constexpr double kMuteMinutesMax = 43200.0;
// How many rain spots are kept at once; a further one pushes out the oldest.
constexpr std::size_t kWeatherSpots = 4;

// Used for the log line only: a requester who is neither connected nor the console gives an empty
// name.
std::string requester_name(const WorldState& w, const PlayerId& id) {
  if (const auto c = w.clients.find(id); c != w.clients.end()) return c->second.name;
  if (id == kConsoleId) return "console";
  return "";
}

// Commands an embedded server refuses. They concern the account registry, admission or the life of
// the process; save is not among them.
bool dedicated_only(const AdminCommand& cmd) {
  return std::holds_alternative<AdminCommand::Ban>(cmd.value) || std::holds_alternative<AdminCommand::Unban>(cmd.value) ||
         std::holds_alternative<AdminCommand::Maintenance>(cmd.value) ||
         std::holds_alternative<AdminCommand::Reboot>(cmd.value) ||
         std::holds_alternative<AdminCommand::Shutdown>(cmd.value);
}

// A finite value above 0, else 0: an undefined or infinite clock setting would stop time for good.
double clock_value(double v) { return std::isfinite(v) && v > 0.0 ? v : 0.0; }

// The visitor for AdminCommand::value: std::visit compiles only if every alternative has an
// overload here. It holds references, so it must not outlive the visit, and work that goes on
// afterwards needs copies.
struct Commands {
  ServerContext& ctx;
  const PlayerId& me;

  // Takes the world as an argument because it runs under the guard the handler already holds; it
  // does not lock.
  void reply(const WorldState& w, const std::string& text) const { send_command_reply(w, me, text); }

  void operator()(const AdminCommand::Ban& c) const {
    {
      // This guard covers only the rank check and is released before the task starts. A name this
      // server does not know passes, since the registry may still know it.
      WorldGuard w(*ctx.world);
      // Online or away: a known player of equal or higher rank cannot be banned.
      if (const auto target = find_player_by_name(*w, c.username); target && !outranks(*w, me, *target)) {
        reply(*w, kRankRefusal);
        return;
      }
    }
    // The task outlives this command, so it takes the requester and the command by value, and
    // shared_from_this keeps the context alive until it ends.
    asio::co_spawn(ctx.executor, ban_task(ctx.shared_from_this(), me, c), asio::detached);
  }
  void operator()(const AdminCommand::Unban& c) const {
    asio::co_spawn(ctx.executor, unban_task(ctx.shared_from_this(), me, c.username), asio::detached);
  }
  void operator()(const AdminCommand::Kick& c) const {
    WorldGuard w(*ctx.world);
    const auto target = online_target(*w, c.username, true);
    if (!target) return;
    const std::string reason = c.reason.value_or(kNoReason);
    // Copied before the kick, since the client's entry may be gone afterwards while both messages
    // still need the name.
    const std::string name = w->clients.at(*target).name;
    kick_player(*w, *target, fmt::format("espulso: {}", reason));
    broadcast_notice(*w, fmt::format("{} è stato espulso", name));
    reply(*w, fmt::format("{} espulso ({})", name, reason));
  }
  void operator()(const AdminCommand::Mute& c) const {
    WorldGuard w(*ctx.world);
    const auto target = online_target(*w, c.username, true);
    if (!target) return;
    double minutes = c.minutes.value_or(kMuteMinutesDefault);
    // The negated comparison also catches NaN, which becomes 1. So 0.5 gives 1 minute, and
    // infinity gives 43200. The bounds also keep the cast to whole seconds in range: at most
    // 2592000.
    minutes = !(minutes >= 1.0) ? 1.0 : std::min(minutes, kMuteMinutesMax);
    const std::uint64_t end = countdown_deadline(now_unix_secs(), static_cast<std::uint64_t>(minutes * 60.0));
    // A second mute replaces the end of the first, so it can shorten a mute as well as extend it.
    w->mutes.insert_or_assign(*target, end);
    send_notice(*w, *target, fmt::format("non puoi scrivere in chat per {:.0f} minuti", minutes));
    reply(*w, fmt::format("{} silenziato fino a {}", w->clients.at(*target).name, protocol::format_unix_time(end)));
  }
  void operator()(const AdminCommand::Unmute& c) const {
    WorldGuard w(*ctx.world);
    // Unguarded: lifting a mute asks for no higher rank than the target's.
    const auto target = online_target(*w, c.username, false);
    if (!target) return;
    const std::string& name = w->clients.at(*target).name;
    if (w->mutes.erase(*target) > 0) {
      send_notice(*w, *target, "puoi di nuovo scrivere in chat");
      reply(*w, fmt::format("{} non è più silenziato", name));
    } else {
      reply(*w, fmt::format("{} non era silenziato", name));
    }
  }
  void operator()(const AdminCommand::Players&) const {
    WorldGuard w(*ctx.world);
    reply(*w, players_text(*w));
  }
  void operator()(const AdminCommand::Whois& c) const {
    WorldGuard w(*ctx.world);
    // Unlike the commands that act on a connection, this one also finds players who are away.
    const auto target = find_player_by_name(*w, c.username);
    if (!target) return reply(*w, fmt::format("{} non risulta a questo server", c.username));
    reply(*w, whois_text(*w, *target, c.username));
  }
  void operator()(const AdminCommand::Tp& c) const {
    WorldGuard w(*ctx.world);
    const auto target = find_online_player(*w, c.username);
    if (!target) return reply(*w, fmt::format("{} non è collegato", c.username));
    const ConnectedClient& t = w->clients.at(*target);
    // Three places are tried in turn: where the player is looking, the player's own position, then
    // the unit with the lowest id.
    std::optional<Vec3d> point = t.focus;
    if (!point) point = player_position(*w, *target);
    if (!point) point = first_unit_position(*w, *target);
    if (!point) return reply(*w, fmt::format("{} non ha ancora niente da guardare", t.name));
    // A requester without a client entry, such as the console, has no camera to move and gets no
    // message.
    if (const auto mine = w->clients.find(me); mine != w->clients.end()) {
      send_to_client(mine->second.sender, ServerMsg::CameraTo{t.name, *point});
    }
  }
  void operator()(const AdminCommand::Announce& c) const {
    WorldGuard w(*ctx.world);
    const auto text = protocol::trim_white(c.text);
    if (text.empty()) return reply(*w, "annuncio vuoto");
    broadcast_notice(*w, fmt::format("★ {}", text));
    reply(*w, "annuncio inviato");
  }
  void operator()(const AdminCommand::Weather& c) const {
    WorldGuard w(*ctx.world);
    if (c.rain) {
      // Only the direction is kept, scaled to length 1, so (0, 3, 4) becomes (0, 0.6, 0.8).
      const Vec3d d = c.at / glm::length(c.at);
      // nav_debug_marks holds the rain spots here, oldest first, each as x, y, z and the rain
      // value. Dropping the front before adding keeps the list at four.
      if (w->nav_debug_marks.size() >= kWeatherSpots) w->nav_debug_marks.erase(w->nav_debug_marks.begin());
      w->nav_debug_marks.push_back(
          {static_cast<float>(d.x), static_cast<float>(d.y), static_cast<float>(d.z), *c.rain});
    } else {
      // A command without a rain value clears all spots at once; the empty list is still broadcast
      // below so that clients drop theirs.
      w->nav_debug_marks.clear();
      broadcast_notice(*w, "il tempo torna a fare di testa sua");
    }
    ServerMsg::WeatherMarks marks;
    for (const auto& m : w->nav_debug_marks) marks.marks.push_back({m[0], m[1], m[2], m[3]});
    broadcast_to_clients(*w, marks);
    reply(*w, "meteo aggiornato per tutti");
  }
  void operator()(const AdminCommand::Give& c) const {
    WorldGuard w(*ctx.world);
    // Without a name the gift goes to the requester. A named player may be away, as the goods go
    // into a building.
    PlayerId target = me;
    if (c.username) {
      const auto found = find_player_by_name(*w, *c.username);
      if (!found) return reply(*w, fmt::format("{} non risulta a questo server", *c.username));
      target = *found;
    }
    if (c.amount == 0) return reply(*w, "quantità zero");
    const auto settlement = settlement_for_give(*w, target);
    if (!settlement) return reply(*w, "quel giocatore non ha nessun insediamento");
    // The settlement's id is also the key of its town hall in buildings. The hall can be gone
    // while the settlement remains, so the lookup is checked.
    const auto hall = w->buildings.find(*settlement);
    if (hall == w->buildings.end()) return reply(*w, "il municipio non esiste più");
    pb::stock_add(hall->second.contents, c.resource, c.amount);
    send_building_update_in_view(*w, hall->second);
    // The change is recorded for the settlement too, besides the update sent to clients that have
    // the hall in view.
    w->dirty_settlements.insert(*settlement);
    reply(*w, fmt::format("{} × {} → dispensa di {}", c.amount, protocol::name(c.resource), *settlement));
  }
  void operator()(const AdminCommand::Freeze& c) const {
    WorldGuard w(*ctx.world);
    w->clock_frozen = c.on;
    const std::string text = c.on ? "il mondo si è fermato" : "il mondo riprende a girare";
    broadcast_notice(*w, text);
    reply(*w, text);
  }
  void operator()(const AdminCommand::Spawn& c) const { run_staff_spawn(ctx, me, c); }
  void operator()(const AdminCommand::Clock& c) const {
    WorldGuard w(*ctx.world);
    if (c.game_time) w->game_time = clock_value(*c.game_time);
    if (c.speed) w->clock_rate = clock_value(*c.speed);
    // Both values are sent even if only one changed, so clients get a consistent pair.
    broadcast_to_clients(*w, ServerMsg::Clock{w->game_time, w->clock_rate});
    reply(*w, fmt::format("orologio: game_time {:.0f}, velocità ×{:.0f}", w->game_time, w->clock_rate));
  }
  void operator()(const AdminCommand::Balance& c) const {
    // The temporary guard lives only for this statement. The balance calls below receive the world
    // itself, so no guard may be held here while they run.
    const double now = WorldGuard(*ctx.world)->game_time;
    core::Status st;
    if (!c.duration) {
      auto patched = pb::patch_balance(pb::balance_snapshot(), c.patch);
      st = patched ? replace_balance(ctx.world, std::move(*patched)) : core::Status(std::move(patched).error());
    } else {
      // The duration counts days of 86400 seconds on the game clock: 0.5 ends the event at now
      // plus 43200.
      st = start_balance_event(ctx.world, pb::BalanceEvent{now + *c.duration * 86400.0, "console", c.patch});
    }
    WorldGuard w(*ctx.world);
    reply(*w, st ? std::string("taratura applicata") : fmt::format("taratura rifiutata: {}", st.error().what()));
  }
  void operator()(const AdminCommand::Maintenance& c) const {
    WorldGuard w(*ctx.world);
    w->maintenance = c.on;
    broadcast_notice(*w, c.on ? "il server è in manutenzione: non entrerà più nessuno" : "manutenzione finita: il server riapre");
    reply(*w, c.on ? "manutenzione attiva" : "manutenzione tolta");
  }
  void operator()(const AdminCommand::Save&) const {
    // The directory is copied under a short lock, and the guard is gone before save_world starts.
    // Each branch then locks again just to answer.
    const auto dir = WorldGuard(*ctx.world)->save_dir;
    if (!dir) {
      WorldGuard w(*ctx.world);
      return reply(*w, "questo server non persiste niente (nessun --save)");
    }
    const core::Status st = save_world(ctx, dir, SaveRequest::Requested);
    WorldGuard w(*ctx.world);
    reply(*w, st ? std::string("mondo salvato") : fmt::format("salvataggio non riuscito: {}", st.error().what()));
  }
  void operator()(const AdminCommand::ServerStats&) const {
    // Read before the world lock is taken, which keeps the time under the lock short.
    const TickSummary ticks = ctx.ticks.figures();
    WorldGuard w(*ctx.world);
    reply(*w, server_stats_text(*w, now_unix_secs(), ticks));
  }
  // Reboot and shutdown differ only in the last argument, which later picks the wording and the
  // exit code.
  void operator()(const AdminCommand::Reboot& c) const { schedule_countdown(ctx, me, c.delay_secs, c.reason, true); }
  void operator()(const AdminCommand::Shutdown& c) const { schedule_countdown(ctx, me, c.delay_secs, c.reason, false); }

  // The connected target of kick, mute and unmute; answers and gives none when
  // it is not connected or (`guarded`) not of a lower rank.
  std::optional<PlayerId> online_target(const WorldState& w, const std::string& typed, bool guarded) const {
    const auto target = find_online_player(w, typed);
    if (!target) {
      reply(w, fmt::format("{} non è collegato", typed));
      return std::nullopt;
    }
    // Checked after the connection, so a missing player is reported as such and not as a matter of
    // rank.
    if (guarded && !outranks(w, me, *target)) {
      reply(w, kRankRefusal);
      return std::nullopt;
    }
    return target;
  }

  static std::optional<Vec3d> first_unit_position(const WorldState& w, const PlayerId& player) {
    const auto owned = w.units_by_owner.find(player);
    if (owned == w.units_by_owner.end() || owned->second.empty()) return std::nullopt;
    // Starts at the largest value so that any owned id replaces it. The lowest id is searched for
    // because it makes the choice independent of the container's order.
    std::uint64_t first = std::numeric_limits<std::uint64_t>::max();
    for (const std::uint64_t id : owned->second) first = std::min(first, id);
    const auto u = w.units.find(first);
    if (u == w.units.end()) return std::nullopt;
    // A unit's place is computed from its route at the current game time, so the result holds for
    // this moment only.
    const Vec3d p = protocol::position_on_path(u->second.route, w.game_time, kPlanet).position;
    const double len = glm::length(p);
    // Scales the point to length 1; the floor of 1e-12 avoids a division by zero at the origin.
    return p / (len > 1e-12 ? len : 1e-12);
  }

  // The settlement at the player's home, else the player's first (lowest id).
  static std::optional<std::uint64_t> settlement_for_give(const WorldState& w, const PlayerId& player) {
    const auto home = player_position(w, player);
    std::optional<std::uint64_t> first;
    for (const auto& [id, s] : w.settlements) {
      if (s.owner != player) continue;
      // An exact comparison of coordinates: only a centre with the very same values as the home
      // counts, and it ends the search whatever its id.
      if (home && s.center == *home) return id;
      // With settlements 7 and 3 and none at the home, 3 is chosen in whichever order they are
      // met. No settlement at all gives nothing.
      if (!first || id < *first) first = id;
    }
    return first;
  }
};

}  // namespace

// Waits, up to the deadline, until each removed client's farewell left its
// queue and reached its peer, then closes its connection.
asio::awaitable<void> send_farewells(std::vector<KickedClient> kicked, std::string text, std::uint64_t code,
                                     std::chrono::steady_clock::duration wait) {
  // One deadline shared by all clients, who are handled one after another: a slow peer uses up
  // time of those behind it, but the total wait stays bounded.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (auto& k : kicked) {
    // Polls every 10 ms until the queue is empty, the receiver is gone or time is up.
    while (k.sender.pending() > 0 && !k.sender.receiver_gone() && std::chrono::steady_clock::now() < deadline) {
      timer.expires_after(std::chrono::milliseconds(10));
      // The error goes into ec, so a cancelled timer does not throw out of the loop.
      std::error_code ec;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    if (!k.connection) continue;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left > std::chrono::steady_clock::duration::zero() && !k.connection->is_closed()) {
      // The lambda captures nothing and takes its arguments by value, so they live in the
      // coroutine's own frame and keep the connection alive during the flush.
      auto flush = [](quic::ConnectionPtr c, quic::Duration d) -> asio::awaitable<void> { (void)co_await c->flush(d); };
      co_await asio::co_spawn(k.connection->executor(),
                              flush(k.connection, std::chrono::duration_cast<quic::Duration>(left)), asio::use_awaitable);
    }
    // Also reached when the deadline has passed: the remaining clients are not flushed but still
    // get their close.
    k.connection->close(code, text);
    // The close runs on the connection's strand: a stopping server must not
    // end its runtime before the packet has left, so wait for it there.
    co_await asio::post(k.connection->executor(), asio::use_awaitable);
  }
}

void run_admin_command(ServerContext& ctx, const PlayerId& requester, const AdminCommand& command) {
  bool embedded = false;
  {
    // This guard ends with the block, because the handlers called below lock the world themselves.
    WorldGuard w(*ctx.world);
    logger()->info("{} [{}] → /{}", requester_name(*w, requester), protocol::short_identity_hex(requester),
                   kCommandNames[command.value.index()]);
    embedded = w->embedded;
    if (embedded && dedicated_only(command)) {
      send_command_reply(*w, requester, kDedicatedOnly);
      return;
    }
  }
  std::visit(Commands{ctx, requester}, command.value);
}

void schedule_countdown(ServerContext& ctx, const PlayerId& requester, std::uint64_t delay,
                        const std::optional<std::string>& reason, bool restart) {
  WorldGuard w(*ctx.world);
  // Tells players that the time they heard before no longer holds; the new one follows below.
  if (w->countdown) broadcast_notice(*w, "il conto alla rovescia è cambiato");
  Countdown c;
  // Stored as an absolute time in Unix seconds, which each tick compares with its own now.
  c.deadline = countdown_deadline(now_unix_secs(), delay);
  c.restart = restart;
  c.reason = reason;
  c.requester = requester;
  // Marks at or above the delay start out as announced. With a delay of 45 a mark of 60 would
  // otherwise count as reached on the next tick, and a mark of 45 would repeat the notice sent
  // here.
  for (const std::uint64_t mark : kCountdownMarks) {
    if (mark >= delay) c.announced.push_back(mark);
  }
  w->countdown = std::move(c);
  const auto kind = countdown_kind(restart);
  broadcast_notice(*w, fmt::format("{} del server fra {}{}", kind, format_duration(delay), reason_suffix(reason)));
  send_command_reply(*w, requester, fmt::format("{} programmato fra {}", kind, format_duration(delay)));
}

asio::awaitable<void> tick_shutdown_countdown(ContextPtr ctx, std::optional<std::filesystem::path> save_dir,
                                              std::uint64_t now) {
  // Once a world tick: on the ticks' pool, not behind the clients' messages.
  auto due = co_await run_blocking(tick_pool(*ctx), [&]() -> std::optional<Countdown> {
    WorldGuard w(*ctx->world);
    if (!w->countdown) return std::nullopt;
    Countdown& c = *w->countdown;
    if (c.deadline > now) {
      const std::uint64_t left = c.deadline - now;
      bool reached = false;
      for (const std::uint64_t mark : kCountdownMarks) {
        // A mark is due once the time left has fallen to it or below, so a tick that skips the
        // exact second still catches it: 29 seconds left triggers a mark of 30. Several marks
        // passed at once give one notice with the real time left.
        if (left > mark || std::find(c.announced.begin(), c.announced.end(), mark) != c.announced.end()) continue;
        c.announced.push_back(mark);
        reached = true;
      }
      if (reached) {
        broadcast_notice(*w, fmt::format("{} fra {}{}", countdown_kind(c.restart), format_duration(left),
                                         reason_suffix(c.reason)));
      }
      return std::nullopt;
    }
    std::optional<Countdown> ended = std::move(w->countdown);
    // Moving from an optional leaves it engaged, so it is cleared by hand. Taking it out under the
    // lock lets only one tick carry out the ending.
    w->countdown.reset();
    return ended;
  });
  if (!due) co_return;
  const std::string farewell = fmt::format("{} del server", countdown_kind(due->restart));
  // Everybody but the staff member who asked leaves now; that one hears how the save went.
  auto kick_all = [&](bool requester) {
    WorldGuard w(*ctx->world);
    // Stops the clock before the last save; setting it again in the second call changes nothing.
    w->clock_frozen = true;
    std::vector<KickedClient> out;
    for (const PlayerId& id : connected_player_ids(*w)) {
      if ((due->requester == id) != requester) continue;
      if (auto k = kick_player(*w, id, farewell, false)) out.push_back(std::move(*k));
    }
    return out;
  };
  auto kicked = co_await run_blocking(*ctx->blocking, [&] { return kick_all(false); });
  // The players' farewells go out before the save, so they do not wait for the disk.
  co_await send_farewells(std::move(kicked), farewell, kCloseKicked, ctx->farewell_wait);
  const auto saved = co_await run_blocking(*ctx->blocking, [&] { return save_world_last(*ctx, save_dir); });
  // A failed save outranks the kind of ending: a restart whose save fails exits with
  // kExitSaveFailed, not kExitRestart.
  const int code = !saved ? kExitSaveFailed : due->restart ? kExitRestart : kExitShutdown;
  std::string outcome = "mondo salvato";
  if (!saved) {
    outcome = fmt::format("salvataggio non riuscito: {}; uscita con codice {}", saved.error().what(), code);
    logger()->error("{} richiesto da {}: {}", countdown_kind(due->restart),
                    due->requester ? protocol::short_identity_hex(*due->requester) : std::string("?"), outcome);
  }
  kicked = co_await run_blocking(*ctx->blocking, [&] {
    // The outcome is queued before the kick, so the second send_farewells can still deliver it.
    // The temporary guard is released at the end of this statement, before kick_all takes its own.
    if (due->requester) send_command_reply(*WorldGuard(*ctx->world), *due->requester, outcome);
    return kick_all(true);
  });
  co_await send_farewells(std::move(kicked), farewell, kCloseKicked, ctx->farewell_wait);
  logger()->info("{} richiesto da console: uscita con codice {}", countdown_kind(due->restart), code);
  // Comes last, after the save and both rounds of farewells, since the process ends through this
  // hook.
  ctx->hooks.exit_process(code);
}

}  // namespace quarn::server
