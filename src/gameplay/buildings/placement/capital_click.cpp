/*
 * Turns a click or an environment variable into one founding message and keeps the local session
 * in step with it. Both paths end in found_capital, which sends first and then writes the same
 * position to session.home and claim.sent. apply_capital_refusal later compares that pair to tell
 * whether the held capital is the one refused. The click path tests the spot with capital_refusal
 * beforehand; the automatic path sends the territory's centre untested.
 */
#include "gameplay/buildings/placement/capital_click.hpp"

#include <cmath>

#include "kit/pointer_ray.hpp"
#include "quarn/core/env.hpp"
#include "quarn/core/log.hpp"
#include "quarn/core/terrain_probe.hpp"
#include "quarn/protocol/geometry.hpp"

namespace quarn::game::placement {

namespace {

auto logger() { return core::log("placement"); }

}  // namespace

// Travel is the length of the path, not the distance between press and release: 4 pixels out and 4
// back make 8, which is a drag. It must run once a frame, or the press or release of a skipped
// frame is lost.
bool track_click(ClickTracker& t, const input::InputState& input, bool over_ui) {
  using input::InputAction;
  const std::uint32_t flags = input.pointer_valid ? 1u : 0u;
  if (input.pressed_now(InputAction::Select)) {
    t.last_flags = over_ui ? 0u : flags;
    t.last_pointer = input.pointer;
    t.travel = 0.0f;
    t.armed = !over_ui;
  }
  // A step counts only between two known positions. When the pointer is lost in mid-drag the last
  // known one is kept, and the gap is measured in a straight line on its return.
  if (input.is_down(InputAction::Select) && (t.last_flags & flags & 1u) != 0) {
    t.travel += glm::length(input.pointer - t.last_pointer);
    t.last_flags = flags;
    t.last_pointer = input.pointer;
  }
  if (!input.released_now(InputAction::Select)) return false;
  const bool click = t.armed && t.travel < input::kClickPixels && input.pointer_valid;
  t.last_flags = 0;
  t.travel = 0.0f;
  t.armed = false;
  return click;
}

std::optional<std::string> capital_refusal(const std::optional<TerritoryCircle>& territory, const protocol::Vec3d& at,
                                           std::optional<float> height) {
  // Written as a negated test so that a NaN height is refused along with 0 and below.
  if (height && !(*height > 0.0f)) return "it is water";
  if (territory && !protocol::within_arc_distance({territory->center, territory->radius}, at, kWallRadius).inside) {
    return "le mura uscirebbero dal tuo territorio";
  }
  return std::nullopt;
}

bool found_capital(Session& session, CapitalClaim& claim, const net::NetBridge& bridge, const protocol::Vec3d& at,
                   float yaw) {
  // Nothing is touched before the send succeeds, so a failed one leaves the former home and
  // refusal as they were.
  if (!net::send_to_server(bridge, protocol::ClientMsg::FoundCapital{at, yaw})) return false;
  session.home = at;
  claim.sent = at;
  claim.refusal.reset();
  return true;
}

void place_town_hall_on_click(engine::World& world) {
  const auto* input = world.get_resource<input::InputState>();
  if (!input) return;
  const auto* over = world.get_resource<plugins::hud::PointerOverUi>();
  auto& tracker = world.resource_mut<ClickTracker>();
  // The tracker is fed before the terrain and the ray are looked up, so a press is remembered even
  // on frames where those are missing.
  if (!track_click(tracker, *input, over && over->value)) return;
  const auto* heights = world.get_resource<core::TerrainHeights>();
  if (!heights) return;
  const std::optional<core::CameraRay> ray = plugins::hud::cursor_ray(world);
  const std::optional<protocol::Vec3d> hit = core::cursor_planet_hit(ray, *heights);
  if (!hit) return;
  auto& session = world.resource_mut<Session>();
  if (auto why = capital_refusal(session.territory, *hit, core::terrain_height_at(*heights, *hit))) {
    logger()->warn("cannot found here: {}", *why);
    return;
  }
  const auto* ghost = world.get_resource<GhostState>();
  const float yaw = ghost ? ghost->yaw : 0.0f;
  const auto* bridge = world.get_resource<net::NetBridge>();
  if (!bridge || !found_capital(session, world.resource_mut<CapitalClaim>(), *bridge, *hit, yaw)) {
    logger()->warn("capitale non inviata: la connessione è chiusa");
    return;
  }
  logger()->info("capitale fondata @ [{}, {}, {}]", hit->x, hit->y, hit->z);
}

void auto_place_town_hall(engine::ResMut<Session> session, engine::ResMut<CapitalClaim> claim,
                          engine::ResMut<AutoPlace> done, std::optional<engine::Res<net::NetBridge>> bridge) {
  if (!session.read().me || session.read().home || done.read().done_for == session.read().me) return;
  if (!core::env_flag("QUARN_AUTOPLACE")) return;
  const auto value = core::env_string("QUARN_AUTOPLACE");
  if (!value || value->empty()) return;
  if (!session.read().territory || !bridge) return;
  const protocol::Vec3d at = session.read().territory->center;
  if (!found_capital(*session, *claim, **bridge, at, 0.0f)) {
    logger()->warn("QUARN_AUTOPLACE: capitale non inviata, la connessione è chiusa");
    return;
  }
  // Marked only after a successful send: a failed one is tried again on a later run, while a
  // refusal by the server leaves the mark and is not retried.
  done->done_for = session.read().me;
  logger()->info("QUARN_AUTOPLACE: capitale fondata al centro del territorio");
}

void apply_capital_refusal(engine::MessageReader<buildings::BuildingsMsg> messages, engine::ResMut<Session> session,
                           engine::ResMut<CapitalClaim> claim) {
  for (const auto& m : messages.read()) {
    const auto* rejected = std::get_if<buildings::BuildingsMsg::Rejected>(&m.value);
    if (!rejected) continue;
    // Compared before sent is cleared below. A home that has changed since the send stays, and a
    // second refusal in the same batch finds sent empty and replaces only the reason.
    if (claim.read().sent && session.read().home == claim.read().sent) session->home.reset();
    claim->sent.reset();
    claim->refusal = rejected->reason;
    logger()->warn("capitale rifiutata dal server: {}", rejected->reason);
  }
}

}  // namespace quarn::game::placement
