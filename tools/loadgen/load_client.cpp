/*
 * Plays one simulated client, player or spectator, against a game server and records how it fared
 * in a shared ClientOutcome. run_client connects and hands over to session on the connection's
 * executor, which goes through challenge, hello and reply. After that two coroutines share one
 * Play: read_loop feeds each server message to learn, and act sends views, pings and orders based
 * on what was learnt. The run ends at the plan's end time, when the server closes, or when a send
 * fails.
 */
#include "load_client.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <set>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "quarn/core/serial/codec.hpp"
#include "quarn/protocol/client_msg.hpp"
#include "quarn/protocol/handshake.hpp"
#include "quarn/protocol/server_msg.hpp"
#include "quarn/quic/quic.hpp"
#include "quarn/server/framing.hpp"
#include "quarn/server/world_geometry.hpp"

namespace quarn::tools::loadgen {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using protocol::ClientMsg;
using protocol::ServerMsg;
using protocol::UnitActivity;
using protocol::Vec3d;

constexpr auto kStep = 500ms;            // a view report every step
// These caps bound what one client remembers, so many clients fit in one process however much the
// server sends.
constexpr std::size_t kMaxVillagers = 4096;
constexpr std::size_t kMaxBuildings = 4096;
constexpr std::size_t kMaxHomes = 1024;  // players' homes a spectator may look at
constexpr int kCapitalTries = 8;
// Counts orders built, including those the server refuses.
constexpr int kMaxPlacements = 30;
constexpr std::size_t kMaxReason = 160;
constexpr double kPlayerAltitude = 350.0;
constexpr double kSpectatorAltitude = 900.0;

// What the client's reader learns and its actor uses; both run on the
// connection's strand, so nothing here needs a lock.
struct Play {
  std::shared_ptr<ClientOutcome> out;
  protocol::PlayerId me{};
  // Set by act before it says goodbye, so that read_loop does not report the client's own leaving
  // as a close by the server.
  bool leaving = false;
  // Set by read_loop when no more frames can be read. act checks it around its waits and sends
  // nothing further once it is set.
  bool ended = false;
  std::optional<Vec3d> territory;
  // Set by learn when the capital's spot is refused and cleared by act after the next attempt, so
  // that one refusal leads to one retry.
  bool capital_refused = false;
  std::map<std::uint64_t, UnitActivity> villagers;
  std::set<std::uint64_t> buildings;  // own ones, at most kMaxBuildings
  std::vector<Vec3d> homes;
  std::string kicked;
};

std::string cut(std::string s) {
  if (s.size() > kMaxReason) s.resize(kMaxReason);
  return s;
}

// Milliseconds of the steady clock, meaningful only within this process. act sends them as whole
// microseconds and learn divides the echo by 1,000: 5,000.25 ms travels as 5,000,250.
double ping_stamp() {
  return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

// Updates Play and the outcome from one message. Kinds without a branch here are ignored.
void learn(Play& p, const ServerMsg& m) {
  if (const auto* t = std::get_if<ServerMsg::TerritoryAssigned>(&m.value)) {
    p.territory = t->center;
  } else if (const auto* u = std::get_if<ServerMsg::Units>(&m.value)) {
    for (const auto& r : u->records) {
      if (r.owner != p.me || r.kind != protocol::UnitKind::Villager) continue;
      // At the cap new villagers are dropped, but the activity of those already known is still
      // updated.
      if (p.villagers.size() < kMaxVillagers || p.villagers.contains(r.id)) p.villagers[r.id] = r.activity;
    }
  } else if (const auto* g = std::get_if<ServerMsg::UnitsGone>(&m.value)) {
    for (auto id : g->ids) p.villagers.erase(id);
  } else if (std::holds_alternative<ServerMsg::UnitsReset>(m.value)) {
    p.villagers.clear();
  } else if (const auto* b = std::get_if<ServerMsg::Buildings>(&m.value)) {
    for (const auto& r : b->records) {
      if (r.owner != p.me) continue;
      // A capital counts as founded once the player's own town hall appears in a message, not when
      // the order is sent.
      if (r.kind == protocol::BuildingKind::TownHall) p.out->founded = true;
      if (p.buildings.size() < kMaxBuildings) p.buildings.insert(r.id);
    }
    // The set ignores repeated ids and nothing is removed from it, so this is the number of own
    // buildings seen so far, up to the cap.
    p.out->buildings = static_cast<std::uint32_t>(p.buildings.size());
  } else if (std::holds_alternative<ServerMsg::PlacementRejected>(m.value)) {
    // What a refusal means depends on the moment: until the town hall is seen, the capital is the
    // only thing this client has tried to place.
    if (!p.out->founded) p.capital_refused = true;
    else ++p.out->refused;
  } else if (const auto* pong = std::get_if<ServerMsg::Pong>(&m.value)) {
    const double rtt = ping_stamp() - static_cast<double>(pong->value) / 1000.0;
    // The value comes back from the server, so a result that is negative or not finite is left out
    // of the samples.
    if (p.out->rtt_ms.size() < kMaxRttSamples && std::isfinite(rtt) && rtt >= 0.0) p.out->rtt_ms.push_back(rtt);
  } else if (const auto* list = std::get_if<ServerMsg::PlayerList>(&m.value)) {
    // Each list replaces the former one, so homes of players who are gone do not stay.
    p.homes.clear();
    for (const auto& e : list->players) {
      if (e.home && p.homes.size() < kMaxHomes) p.homes.push_back(*e.home);
    }
  } else if (const auto* k = std::get_if<ServerMsg::Kicked>(&m.value)) {
    p.kicked = cut(k->text);
  }
}

asio::awaitable<void> read_loop(quic::ConnectionPtr conn, std::shared_ptr<Play> p) {
  for (;;) {
    auto body = co_await server::read_frame(*conn);
    if (!body) {
      if (!p->leaving) {
        p->out->closed_by_server = true;
        const auto info = conn->close_info();
        // The most telling reason wins: the text of a kick, then the reason given with the close,
        // then the read error itself.
        p->out->why = !p->kicked.empty()              ? p->kicked
                      : info && !info->reason.empty() ? cut(info->reason)
                                                      : cut(body.error().what());
      }
      p->ended = true;
      co_return;
    }
    // The 4 is the length prefix, which read_frame does not include in the body. A message that
    // does not decode is counted here and then skipped.
    p->out->bytes += body->size() + 4;
    if (auto msg = protocol::decode_server_message(*body)) learn(*p, *msg);
  }
}

// Takes references, so it has to be awaited in the expression that calls it, where the message
// temporary is still alive. False covers both a failed encoding and a write that failed or
// outlasted kSendTimeout.
asio::awaitable<bool> send(quic::Connection& conn, const ClientMsg& m) {
  auto bytes = protocol::encode_client_message(m);
  if (!bytes) co_return false;
  co_return static_cast<bool>(co_await conn.write(std::move(*bytes), kSendTimeout));
}

// Up to `n` of the player's villagers, idle ones only when `idle_only`, picked at random.
std::vector<std::uint64_t> pick(const Play& p, std::mt19937& rng, std::size_t n, bool idle_only) {
  std::vector<std::uint64_t> ids;
  for (const auto& [id, act] : p.villagers) {
    if (!idle_only || act == UnitActivity::Idle) ids.push_back(id);
  }
  // Shuffling first and cutting after gives a random choice without repeats. With fewer than `n`
  // candidates all are returned.
  std::shuffle(ids.begin(), ids.end(), rng);
  if (ids.size() > n) ids.resize(n);
  return ids;
}

// One player's order for this second: chop, move or place, a chat line now and then.
std::optional<ClientMsg> player_action(const Play& p, const ClientPlan& plan, const Vec3d& home, std::uint64_t k,
                                       int& placements, std::mt19937& rng) {
  std::uniform_real_distribution<double> angle(0.0, 6.283185307179586);
  // `k` goes up by one per order, about once a second. The tests are in order of priority: k = 59
  // fits both the chat (59 % 30 = 29) and the placement (59 % 8 = 3), and the chat wins.
  if (k % 30 == 29) {
    return ClientMsg::Chat{protocol::ChatChannel::Global, fmt::format("saluti dal carico {}", plan.index), {}};
  }
  if (k % 8 == 3 && placements < kMaxPlacements) {
    auto builders = pick(p, rng, 2, plan.calm);
    // With nobody to build, this turn passes without an order and without using up a placement.
    if (builders.empty()) return std::nullopt;
    ++placements;
    // The counter has just gone up, so the first order is a house, the second a field, and so on
    // in turn.
    const auto kind = placements % 2 ? protocol::BuildingKind::House : protocol::BuildingKind::CerealField;
    const double d = std::uniform_real_distribution<double>(50.0, 120.0)(rng);
    const Vec3d at = server::point_at_heading(home, angle(rng), d);
    return ClientMsg::PlaceBuilding{kind, at, static_cast<float>(angle(rng)), {}, std::move(builders)};
  }
  // Calm players give no move orders, so on these turns they go on to chopping. They also employ
  // idle villagers only, leaving those at work alone.
  if (!plan.calm && k % 4 == 1) {
    auto who = pick(p, rng, 1, false);
    if (who.empty()) return std::nullopt;
    const double d = std::uniform_real_distribution<double>(20.0, 80.0)(rng);
    const Vec3d to = server::point_at_heading(home, angle(rng), d);
    return ClientMsg::MoveUnits{std::move(who), to};
  }
  auto choppers = pick(p, rng, plan.calm ? 3 : 2, plan.calm);
  if (choppers.empty()) return std::nullopt;
  return ClientMsg::OrderUnits{std::move(choppers), protocol::UnitOrder{protocol::UnitOrder::Chop{}}};
}

asio::awaitable<void> act(quic::ConnectionPtr conn, std::shared_ptr<Play> p, ClientPlan plan) {
  asio::steady_timer timer(conn->executor());
  // The seed depends on index and kind alone, so a client starts from the same one in every run:
  // player 3 gets 3 × 7919 + 1 = 23,758 and spectator 3 gets 23,759.
  std::mt19937 rng(plan.index * 7919u + (plan.kind == ClientKind::Player ? 1u : 2u));
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  // A random direction, used as the view until a territory or a player's home is known. The small
  // addition keeps three draws of zero from giving a vector without direction.
  Vec3d home = server::unit(Vec3d(unit(rng), unit(rng), unit(rng) + 1e-3));
  bool capital_sent = false;
  int capital_tries = 0, placements = 0;
  for (std::uint64_t step = 0; !p->ended && Clock::now() < plan.end; ++step) {
    // The sends come after the wait, so a step lasts at least kStep and longer when they are slow.
    timer.expires_after(kStep);
    asio::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (p->ended) break;
    bool ok = true;
    if (plan.kind == ClientKind::Spectator) {
      // Spreads the spectators over the known homes: index 7 with 3 homes looks at home 1. The
      // position is copied, because learn may rebuild the list while the send is suspended.
      const Vec3d at = p->homes.empty() ? home : p->homes[plan.index % p->homes.size()];
      ok = co_await send(*conn, ClientMsg::ReportView{at, static_cast<float>(kSpectatorAltitude)});
    } else {
      // Needs a territory, and lets a new attempt out only after the former one was refused, up to
      // kCapitalTries in all.
      if (!p->out->founded && p->territory && (!capital_sent || p->capital_refused) && capital_tries < kCapitalTries) {
        // The town hall goes in the middle of the territory, or a little
        // further out each time the server refuses the spot.
        if (!capital_sent) ok = co_await send(*conn, ClientMsg::LoadingStatus{100});
        // Attempt 0 takes the centre. Attempt 3 lies at heading 2.7 and distance 45, and the last
        // one, number 7, at distance 105.
        home = capital_tries == 0 ? *p->territory
                                  : server::point_at_heading(*p->territory, capital_tries * 0.9, 15.0 * capital_tries);
        ok = ok && co_await send(*conn, ClientMsg::FoundCapital{home, 0.0f});
        capital_sent = true;
        p->capital_refused = false;
        ++capital_tries;
      }
      ok = ok && co_await send(*conn, ClientMsg::ReportView{home, static_cast<float>(kPlayerAltitude)});
      // Even steps ping and odd steps give an order, so each comes about once a second. Steps 1, 3
      // and 5 pass 0, 1 and 2 to player_action.
      if (step % 2 == 0) {
        ok = ok && co_await send(*conn, ClientMsg::Ping{static_cast<std::uint64_t>(ping_stamp() * 1000.0)});
      } else if (p->out->founded) {
        if (auto m = player_action(*p, plan, home, step / 2, placements, rng)) {
          ok = ok && co_await send(*conn, *m);
          ++p->out->orders;
        }
      }
    }
    if (!ok) {
      // A failed send counts as a stall only while the reader still had the connection open;
      // otherwise the close explains the failure.
      p->out->stalled = !p->ended;
      break;
    }
  }
  p->leaving = true;
  if (!p->ended) {
    co_await send(*conn, ClientMsg::Leave{});
    // Gives the goodbye up to two seconds to go out before the connection is closed.
    co_await conn->flush(std::chrono::seconds(2));
  }
  conn->close(0, "fine del carico");
}

std::string rejection(const protocol::RejectReason& r) {
  // Indexed by the position of the alternative in RejectReason, so the two orders must stay the
  // same. Positions past the end of the list get the general text.
  static constexpr const char* kNames[] = {"versione diversa", "firma non valida", "password errata", "server pieno",
                                           "partita già iniziata", "accesso richiesto", "sessione scaduta",
                                           "verifica non disponibile", "sospeso", "manutenzione"};
  const std::size_t i = r.value.index();
  return fmt::format("rifiutato: {}", i < std::size(kNames) ? kNames[i] : "altro motivo");
}

// Each failure before the welcome leaves its reason in `why` and returns with `joined` still
// unset.
asio::awaitable<void> session(quic::ConnectionPtr conn, ClientPlan plan, std::shared_ptr<ClientOutcome> out) {
  if (auto st = co_await conn->handshake(); !st) {
    out->why = cut("connessione: " + st.error().what());
    co_return;
  }
  if (auto st = co_await conn->accept_stream(); !st) {
    out->why = cut("flusso: " + st.error().what());
    co_return;
  }
  auto challenge = co_await server::read_frame(*conn);
  // A failed read is turned into an error of the same result type, so that one check covers both
  // no answer and one that does not decode.
  auto ch = challenge ? core::serial::decode<protocol::Challenge>(*challenge)
                      : core::Result<protocol::Challenge>(core::Error("nessuna sfida"));
  if (!ch) {
    out->why = cut("sfida: " + ch.error().what());
    co_return;
  }
  // A fresh identity for every session, so the server meets each client as a different player.
  const auto keys = protocol::Identity::generate();
  const bool spectator = plan.kind == ClientKind::Spectator;
  auto hello = protocol::make_hello(keys, *ch, fmt::format("{}{}", spectator ? "Spettatore" : "Carico", plan.index),
                                    std::nullopt, spectator, std::nullopt);
  auto framed = protocol::encode_framed(hello);
  if (!framed || !co_await conn->write(std::move(*framed), std::chrono::seconds(10))) {
    out->why = "hello non inviato";
    co_return;
  }
  auto reply_body = co_await server::read_frame(*conn);
  auto reply = reply_body ? core::serial::decode<protocol::HandshakeReply>(*reply_body)
                          : core::Result<protocol::HandshakeReply>(core::Error("nessuna risposta"));
  if (!reply) {
    out->why = cut("risposta: " + reply.error().what());
    co_return;
  }
  if (const auto* no = std::get_if<protocol::RejectReason>(&reply->value)) {
    out->why = rejection(*no);
    co_return;
  }
  out->joined = true;
  auto p = std::make_shared<Play>();
  p->out = out;
  p->me = std::get<protocol::Welcome>(reply->value).player;
  // The reader runs detached and keeps conn and Play alive through its own pointers. It ends by
  // itself when act closes the connection and its read fails.
  asio::co_spawn(conn->executor(), read_loop(conn, p), asio::detached);
  co_await act(conn, p, plan);
}

}  // namespace

asio::awaitable<void> run_client(asio::io_context& io, ClientPlan plan, std::shared_ptr<ClientOutcome> out) {
  quic::ClientOptions opts;
  // The server makes a new certificate at every start: any one is taken, as
  // the game's client does for a remote server.
  opts.verify = [](std::span<const std::uint8_t>) { return true; };
  opts.local_address = plan.local;
  auto c = quic::connect(io.get_executor(), plan.server, opts);
  if (!c) {
    out->why = cut("connessione: " + c.error().what());
    co_return;
  }
  quic::ConnectionPtr conn = *c;
  // Runs the session on the connection's own executor, which Play relies on for having no lock,
  // and waits until it is over.
  co_await asio::co_spawn(conn->executor(), session(conn, plan, out), asio::use_awaitable);
}

}  // namespace quarn::tools::loadgen
