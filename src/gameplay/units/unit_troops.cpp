/*
 * Turns unit orders into client messages and sends the two kinds of development spawn request.
 * Both message builders pass through one splitter, so the id limit is kept in a single place.
 * Console requests are forwarded as they are read. The environment-driven run is a small state
 * machine kept in its Local state: request soldiers, wait on engine time, then march, once per app
 * run.
 */
#include "gameplay/units/unit_troops.hpp"

#include <algorithm>
#include <charconv>

#include "quarn/core/cube.hpp"
#include "quarn/core/env.hpp"
#include "quarn/core/log.hpp"

namespace quarn::plugins::units {

namespace {

// Cuts the ids into consecutive parts in their given order and lets make wrap each one. With
// 120,000 ids the offsets 0, 50,000 and 100,000 give parts of 50,000, 50,000 and 20,000; an empty
// list gives no message.
template <typename Make>
std::vector<protocol::ClientMsg> split(std::span<const std::uint64_t> ids, Make make) {
  std::vector<protocol::ClientMsg> out;
  for (std::size_t at = 0; at < ids.size(); at += kMaxIdsPerOrder) {
    const auto part = ids.subspan(at, std::min(kMaxIdsPerOrder, ids.size() - at));
    out.push_back(make(std::vector<std::uint64_t>(part.begin(), part.end())));
  }
  return out;
}

// The lower bound on the length turns a zero vector into zero instead of NaN.
protocol::Vec3d normalised(const protocol::Vec3d& v) { return v / std::max(glm::length(v), 1e-12); }

}  // namespace

std::uint32_t parse_troop_count(std::string_view text) {
  // std::from_chars accepts no leading plus, so one is removed here; "++5" then fails the digit
  // check and gives the default.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return kDefaultTroops;
  }
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Digits beyond 32 bits, such as "4294967296", report an error and give the default, while "0"
  // is a valid count of 0.
  return ec == std::errc{} && end == text.data() + text.size() ? n : kDefaultTroops;
}

std::vector<protocol::ClientMsg> move_messages(std::span<const std::uint64_t> ids, const protocol::Vec3d& target) {
  return split(ids, [&](std::vector<std::uint64_t> part) {
    return protocol::ClientMsg{protocol::ClientMsg::MoveUnits{std::move(part), target}};
  });
}

std::vector<protocol::ClientMsg> order_messages(std::span<const std::uint64_t> ids, const protocol::UnitOrder& order) {
  return split(ids, [&](std::vector<std::uint64_t> part) {
    return protocol::ClientMsg{protocol::ClientMsg::OrderUnits{std::move(part), order}};
  });
}

void spawn_debug_troops(engine::MessageReader<console::SpawnClicked> commands, engine::Res<net::NetBridge> bridge) {
  for (const console::SpawnClicked& c : commands.read()) {
    const console::SpawnClicked* spawn = &c;
    // Checked before the cast, so only the values 0 to 2 become a UnitKind.
    if (spawn->kind > 2) continue;
    const auto kind = static_cast<protocol::UnitKind>(spawn->kind);
    core::log("units")->info("spawn di {} {}", spawn->count, unit_kind_name(kind));
    net::send_to_server(*bridge, protocol::ClientMsg::Admin{protocol::AdminCommand::Spawn{kind, spawn->point,
                                                                                          spawn->count}});
  }
}

void auto_troops(engine::Res<UnitRegistry> registry, engine::Res<game::Session> session,
                 engine::Res<net::NetBridge> bridge, engine::Res<engine::Time> time, engine::Local<AutoTroops> state) {
  if (state->phase >= 2) return;
  const auto text = core::env_string("QUARN_AUTOTROOPS");
  // The phase stays as it is, so the run begins once the session has a player id.
  if (!text || !session->me) return;
  const protocol::PlayerId me = *session->me;
  if (state->phase == 0) {
    for (const auto& [id, entry] : registry->units) {
      if (entry.record.owner != me) continue;
      const std::uint32_t count = parse_troop_count(*text);
      const protocol::Vec3d p = normalised(entry.record.route.points.back());
      // The engine time goes with the line: the wait below is measured on it.
      core::log("units")->info("QUARN_AUTOTROOPS: spawn {} soldati (tempo motore {} s)", count, time->elapsed_secs());
      net::send_to_server(*bridge, protocol::ClientMsg::Admin{
                                       protocol::AdminCommand::Spawn{protocol::UnitKind::Soldier, p, count}});
      state->requested_at = time->elapsed_secs();
      state->phase = 1;
      return;
    }
    // No own unit yet: phase 0 remains and the next update looks again.
    return;
  }
  // A request made at 12.5 s lets the march go out on the first update after 20.5 s.
  if (time->elapsed_secs() - state->requested_at <= 8.0f) return;
  std::vector<std::uint64_t> ids;
  const UnitEntry* first = nullptr;
  for (const auto& [id, entry] : registry->units) {
    if (entry.record.owner != me) continue;
    if (!first) first = &entry;
    ids.push_back(id);
  }
  if (ids.empty()) return;
  core::log("units")->info("QUARN_AUTOTROOPS: ordine di marcia per {} unità (tempo motore {} s)", ids.size(),
                           time->elapsed_secs());
  const protocol::Vec3d p = normalised(first->record.route.points.back());
  // The cross product with the y axis is a horizontal direction at p: for p = (0, 0, 1) it is (1,
  // 0, 0). At a pole it is zero, and the target is then p itself.
  const protocol::Vec3d target = normalised(p + (5.0 / core::PLANET_RADIUS) * normalised(glm::cross(protocol::Vec3d(0, 1, 0), p)));
  for (protocol::ClientMsg& m : move_messages(ids, target)) net::send_to_server(*bridge, std::move(m));
  state->phase = 2;
}

}  // namespace quarn::plugins::units
