/*
 * Turns a click of the Command action into orders for the selected units and draws the routes they
 * follow. order_move tells a click from a drag, gathers what lies under the cursor with
 * order_target, lets choose_order pick one order and sends the resulting messages to the server.
 * It does not change the units itself. draw_selected_route reads the routes found on the units and
 * lays them over the terrain with lift and lifted_arc, keeping finished legs in RouteDrawCache
 * between runs.
 */
#include "gameplay/units/unit_orders.hpp"

#include <algorithm>
#include <cmath>

#include <glm/glm.hpp>

#include "gameplay/units/unit_troops.hpp"
#include "quarn/core/cube.hpp"
#include "quarn/core/log.hpp"
#include "quarn/core/terrain_probe.hpp"
#include "quarn/engine/ui/visuals.hpp"
#include "quarn/protocol/balance/lookups.hpp"

namespace quarn::plugins::units {

namespace {

using input::InputAction;

}  // namespace

// The first match wins: own building, vein, tree, then ground. Building, vein and tree count only
// with a villager selected. Another player's building, or a complete one without worker slots,
// falls through to the later targets. A result has exactly one of order and move_to set, which
// order_move relies on when it dereferences move_to.
std::optional<ChosenOrder> choose_order(bool villager, std::size_t count, const OrderTarget& target) {
  if (villager) {
    if (const auto& b = target.building; b && b->own) {
      if (!b->complete) {
        return ChosenOrder{protocol::UnitOrder::Build{b->id}, std::nullopt,
                           fmt::format("assegno Building a {} unità (cantiere cliccato)", count)};
      }
      if (b->worker_slots != 0) {
        return ChosenOrder{protocol::UnitOrder::Work{b->id, 0}, std::nullopt,
                           fmt::format("assegno {} addetti a {}", count, b->kind_name)};
      }
    }
    if (target.vein) {
      return ChosenOrder{protocol::UnitOrder::Mine{*target.vein}, std::nullopt,
                         fmt::format("assegno Mining a {} unità", count)};
    }
    if (target.tree) {
      return ChosenOrder{protocol::UnitOrder::Chop{*target.tree}, std::nullopt,
                         fmt::format("assegno Wood Cutting a {} unità (albero cliccato)", count)};
    }
  }
  if (!target.ground) return std::nullopt;
  return ChosenOrder{std::nullopt, target.ground, fmt::format("ordine di movimento: {} unità", count)};
}

OrderTarget order_target(const game::buildings::HoveredBuilding* hovered_building,
                         const game::buildings::BuildingRegistry* buildings, const game::Session* session,
                         const game::veins::HoveredVein* hovered_vein, std::optional<protocol::Vec3d> ground) {
  OrderTarget target;
  if (hovered_building && hovered_building->id && buildings) {
    if (auto it = buildings->buildings.find(*hovered_building->id); it != buildings->buildings.end()) {
      const protocol::BuildingRecord& r = it->second;
      // Without a session or a known player the building counts as not owned, so it cannot receive
      // a build or work order.
      target.building = OrderTarget::Building{r.id, session && session->me && *session->me == r.owner, r.complete,
                                              protocol::balance::building_worker_slots(r.kind), std::string(protocol::name(r.kind))};
    }
  }
  if (hovered_vein) target.vein = hovered_vein->id;
  target.ground = ground;
  return target;
}

// One piece per 4 units of arc, between 1 and 96: an arc of 10 units gives 2.5, rounded up to 3,
// and the cap takes effect beyond 384 units.
std::uint32_t route_pieces(double theta) {
  const double n = std::ceil(theta * core::PLANET_RADIUS * 0.25);
  // Written as a negation so that NaN also ends up as one piece; the cast below must not see it.
  if (!(n >= 1.0)) return 1;
  return static_cast<std::uint32_t>(std::min(n, 96.0));
}

// Projects a direction onto the terrain and raises it 0.3 along the ground's normal, so the line
// does not sink into the surface. Unknown heights and those below zero count as zero.
glm::dvec3 lift(const core::TerrainHeights& heights, const glm::dvec3& v) {
  const glm::dvec3 d = core::normalize_or_zero(v);
  const double h = std::max<double>(core::terrain_height_at(heights, d).value_or(0.0f), 0.0);
  return d * (core::PLANET_RADIUS + h) + 0.3 * glm::dvec3(core::terrain_normal_at(heights, d));
}

void lifted_arc(const core::TerrainHeights& heights, const glm::dvec3& a0, const glm::dvec3& b0,
                std::vector<glm::dvec3>& out) {
  const glm::dvec3 a = core::normalize_or_zero(a0), b = core::normalize_or_zero(b0);
  const std::uint32_t n = route_pieces(core::angle_between(a, b));
  // Starts at 1, leaving out the start point, so that legs can be appended to one another without
  // doubling the shared point. The caller adds the very first point itself.
  for (std::uint32_t i = 1; i <= n; ++i) {
    const double f = static_cast<double>(i) / n;
    // The blend runs along the straight chord, inside the sphere; lift normalizes it and brings it
    // back to the surface.
    out.push_back(lift(heights, (1.0 - f) * a + f * b));
  }
}

// last doubles as the armed flag: it is set by a press at a valid pointer position outside the UI,
// and a release without it gives no order.
void order_move(engine::ResMut<RightClick> click, engine::Res<input::InputState> input,
                std::optional<engine::Res<hud::PointerOverUi>> over_ui,
                std::optional<engine::Res<game::placement::PlacementMode>> placing, hud::CameraQuery cameras,
                hud::WindowQuery windows, engine::Res<core::TerrainHeights> heights,
                engine::Query<Unit, engine::With<game::units::Selected>> selected, engine::Res<net::NetBridge> bridge,
                engine::MessageWriter<ambient_audio::PlayVoiceSfx> voices,
                std::optional<engine::Res<game::buildings::HoveredBuilding>> hovered_building,
                std::optional<engine::Res<game::buildings::BuildingRegistry>> buildings,
                std::optional<engine::Res<game::Session>> session,
                std::optional<engine::Res<game::veins::HoveredVein>> hovered_vein, TreePicking trees) {
  if (placing) return;
  const input::InputState& in = *input;
  const std::optional<glm::vec2> p = in.pointer_valid ? std::optional(in.pointer) : std::nullopt;
  if (in.pressed_now(InputAction::Command)) {
    if (over_ui && (*over_ui)->value) {
      click->last.reset();
      return;
    }
    click->last = p;
    click->travel = 0.0f;
  }
  if (in.is_active(InputAction::Command) && click.read().last && p) {
    // Adds up the path, not the distance from the start, so moving 5 pixels out and 5 back counts
    // as 10 and can turn the click into a drag.
    click->travel += glm::distance(*click.read().last, *p);
    click->last = p;
  }
  if (!in.released_now(InputAction::Command)) return;
  const bool armed = click.read().last.has_value();
  const float travel = click.read().travel;
  // Cleared before the checks below, so a rejected release leaves nothing for the next one; the
  // two values were copied above for that reason.
  click->last.reset();
  click->travel = 0.0f;
  if (!armed || travel >= input::kClickPixels) return;
  std::vector<std::uint64_t> ids;
  bool villager = false;
  for (const Unit& u : selected) {
    ids.push_back(u.record.id);
    // One villager is enough to open the work orders, and the ids of the whole selection go into
    // the messages.
    villager = villager || u.record.kind == protocol::UnitKind::Villager;
  }
  if (ids.empty() || !p) return;
  const std::optional<core::CameraRay> ray = hud::cursor_ray(in, cameras, windows);
  OrderTarget target = order_target(hovered_building ? &**hovered_building : nullptr, buildings ? &**buildings : nullptr,
                                    session ? &**session : nullptr, hovered_vein ? &**hovered_vein : nullptr,
                                    core::cursor_planet_hit(ray, *heights));
  // Only villagers fell trees: the cast is not made for anyone else.
  if (villager) target.tree = tree_under_cursor(trees, ray);
  const auto chosen = choose_order(villager, ids.size(), target);
  if (!chosen) return;
  core::log("units")->info("{}", chosen->log_line);
  const auto messages = chosen->order ? order_messages(ids, *chosen->order) : move_messages(ids, *chosen->move_to);
  for (const protocol::ClientMsg& m : messages) net::send_to_server(*bridge, m);
  voices.write({ambient_audio::VoiceKind::Moving, ids.size()});
}

void draw_selected_route(engine::Res<clock::GameClock> clock, engine::Res<core::TerrainHeights> heights,
                         engine::ResMut<RouteDrawCache> cache, std::optional<engine::ResMut<engine::render::DebugLines>> lines,
                         engine::Query<engine::GlobalTransform, engine::With<engine::render::Camera3d>> cameras,
                         engine::Query<engine::Entity, Unit, engine::Transform, engine::With<game::units::Selected>> selected) {
  const double t = clock->time;
  auto cam = cameras.first();
  const glm::dvec3 c = cam ? cam->translation : glm::dvec3(0.0);
  // Nearest units first, so that the vertex cap leaves out the far ones.
  struct Item {
    engine::Entity e;
    const Unit* unit;
    double distance;
  };
  std::vector<Item> items;
  for (auto [e, unit, transform] : selected) items.push_back({e, &unit, glm::distance(transform.translation, c)});
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.distance < b.distance; });

  // The cache is rewritten on each run, so change detection is bypassed to keep it from being
  // reported as changed each time.
  RouteDrawCache& rc = cache.bypass_change_detection();
  std::unordered_map<std::uint64_t, RouteDrawCache::Entry> kept;
  kept.reserve(items.size());
  const glm::vec4 color = engine::ui::Color::srgba(1.0f, 0.9f, 0.2f, 0.95f).linear;
  std::size_t vertices = 0;
  std::vector<glm::dvec3> poly;
  for (const Item& it : items) {
    if (!it.unit->route) continue;
    const UnitRoute& route = *it.unit->route;
    const auto leg = route.leg_at(t);
    if (!leg) continue;
    auto found = rc.units.find(it.e.to_bits());
    RouteDrawCache::Entry entry;
    if (found != rc.units.end() && found->second.route == it.unit->route) entry = std::move(found->second);
    // True for a unit without an entry and for one whose route was replaced; in both cases the
    // legs start empty. Leg k joins points k and k + 1, hence one leg fewer than points.
    if (entry.route != it.unit->route) {
      entry.route = it.unit->route;
      entry.legs.assign(route.points.size() - 1, {});
    }
    // The head (from the unit to the next point) moves; later legs are cached.
    poly.clear();
    const glm::dvec3 head = route.pose(t).position;
    poly.push_back(lift(*heights, head));
    lifted_arc(*heights, head, route.points[*leg + 1], poly);
    // With four points and the unit on leg 0, the head runs to point 1 and legs 1 and 2 come from
    // the cache. A leg is computed when its list is empty, and lifted_arc yields at least one
    // point, so this happens once per route.
    for (std::size_t k = *leg + 1; k + 1 < route.points.size(); ++k) {
      if (entry.legs[k].empty()) lifted_arc(*heights, route.points[k], route.points[k + 1], entry.legs[k]);
      poly.insert(poly.end(), entry.legs[k].begin(), entry.legs[k].end());
    }
    // Stored before the cap check, so the unit that reaches the cap keeps its computed legs. poly
    // already has its own copy of the points, which makes the move possible here.
    kept.emplace(it.e.to_bits(), std::move(entry));
    if (vertices + poly.size() + 4 > kMaxRouteVertices) break;
    // The extra 4 are the ends of the two strokes that mark the destination.
    vertices += poly.size() + 4;
    if (!lines) continue;
    for (std::size_t i = 1; i < poly.size(); ++i) (*lines)->line(poly[i - 1], poly[i], color);
    const glm::dvec3 e = route.points.back();
    const glm::dvec3 end = lift(*heights, e);
    // The helper axis must not be parallel to e, or the cross product would vanish and normalize
    // would fail. For e = (0, 1, 0) the x axis is taken, giving t1 = (0, 0, 1) and t2 = (1, 0, 0).
    const glm::dvec3 r = std::abs(e.y) < 0.9 ? glm::dvec3(0, 1, 0) : glm::dvec3(1, 0, 0);
    const glm::dvec3 t1 = glm::normalize(glm::cross(r, e));
    const glm::dvec3 t2 = glm::cross(e, t1);
    // The sum and difference of the two tangents give the diagonals of an X lying flat on the
    // ground, each stroke 2.6 units long.
    for (const glm::dvec3& u : {glm::normalize(t1 + t2), glm::normalize(t1 - t2)}) {
      (*lines)->line(end - 1.3 * u, end + 1.3 * u, color);
    }
  }
  rc.units = std::move(kept);  // units no longer selected drop their entries
}

}  // namespace quarn::plugins::units
