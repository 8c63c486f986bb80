/*
 * Lets the player select units by click or rectangle, turns the camera to them and keeps a ring
 * under each. rect_select runs the whole gesture: a press stores the start in DragSelect, holding
 * draws the rectangle, and the release picks units and changes their Selected component. The rings
 * are entities of their own that follow from that component: sync_selection_rings spawns and
 * removes them as Selected comes and goes, and update_selection_rings moves them with their units.
 */
#include "gameplay/units/unit_selection.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include <glm/glm.hpp>

#include "gameplay/units/unit_scale.hpp"
#include "quarn/core/terrain_probe.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/ui/visuals.hpp"

namespace quarn::plugins::units {

namespace {

namespace ui = engine::ui;
using game::units::Selected;
using input::InputAction;

// Expects lo to be the upper left corner and hi the lower right; otherwise the width or height
// turns negative.
void place_rect(ui::Node& n, glm::vec2 lo, glm::vec2 hi) {
  n.left = ui::px(lo.x);
  n.top = ui::px(lo.y);
  n.width = ui::px(hi.x - lo.x);
  n.height = ui::px(hi.y - lo.y);
}

}  // namespace

bool is_click(glm::vec2 start, glm::vec2 end) { return glm::distance(start, end) <= input::kClickPixels; }

std::optional<engine::Entity> pick_by_ray(const core::CameraRay& ray, const std::vector<PickCandidate>& own,
                                          float s) {
  std::optional<engine::Entity> best;
  float best_s = 0.0f;
  for (const PickCandidate& c : own) {
    const glm::dvec3 n = core::normalize_or_zero(c.position);
    // Each unit is tested as an upright segment along its local up direction, with a reach that
    // scales with the rigs. At scale 0.5 it runs from 0.1 below the position to 0.5 above, and the
    // ray may pass up to 0.45 away.
    const glm::vec3 a(c.position - 0.2 * s * n), b(c.position + 1.0 * s * n);
    const hud::SegmentHit hit = hud::ray_near_segment(ray.origin, ray.direction, a, b, 0.9f * s);
    // The smallest hit.s wins; on a tie the earlier candidate stays.
    if (hit.hit && (!best || hit.s < best_s)) {
      best = c.entity;
      best_s = hit.s;
    }
  }
  return best;
}

// When adding to a selection, units already in it do not count: five picked with two already
// selected give 3, while a plain selection gives 5.
std::size_t voiced_count(const std::vector<PickCandidate>& picked, bool additive) {
  return static_cast<std::size_t>(
      std::count_if(picked.begin(), picked.end(), [&](const PickCandidate& c) { return !additive || !c.selected; }));
}

std::optional<std::pair<double, double>> focus_lat_lon(const std::vector<glm::dvec3>& positions) {
  if (positions.empty()) return std::nullopt;
  glm::dvec3 mean(0.0);
  for (const glm::dvec3& p : positions) mean += p;
  mean /= static_cast<double>(positions.size());
  const double len = glm::length(mean);
  // Near the centre the direction means nothing (and 1/0 would give NaN).
  if (!std::isfinite(len) || len < 1.0) return std::nullopt;
  const glm::dvec3 d = mean / len;
  // Latitude is measured from the y axis and stopped short of the poles. The inner clamp keeps
  // rounding from pushing d.y outside the range of asin, which would give NaN. Longitude is 0
  // towards +z and a quarter turn towards +x.
  const double lat = std::clamp(std::asin(std::clamp(d.y, -1.0, 1.0)), -1.4835298641951802, 1.4835298641951802);
  return std::pair{lat, std::atan2(d.x, d.z)};
}

void rect_select(engine::Commands commands, engine::ResMut<DragSelect> drag, engine::Res<input::InputState> input,
                 std::optional<engine::Res<hud::PointerOverUi>> over_ui,
                 std::optional<engine::Res<input::PadRadius>> pad_radius,
                 std::optional<engine::Res<input::PadTarget>> pad_target, engine::Res<game::Session> session,
                 hud::CameraQuery cameras, hud::WindowQuery windows, OwnUnits units,
                 engine::Query<engine::Entity, engine::Mut<ui::Node>, engine::With<SelectRectUi>> rects,
                 engine::MessageWriter<ambient_audio::PlayVoiceSfx> voices,
                 std::optional<engine::Res<game::placement::PlacementMode>> placing) {
  if (placing) return;
  if (pad_radius && (*pad_radius)->active) {
    // Forgets a drag begun earlier, so that its release cannot select anything; the read comes
    // first so that nothing is written when there is no drag.
    if (drag.read().start) drag->start.reset();
    return;
  }
  const input::InputState& in = *input;
  const std::optional<glm::vec2> p = in.pointer_valid ? std::optional(in.pointer) : std::nullopt;
  if (in.pressed_now(InputAction::Select)) {
    if (over_ui && (*over_ui)->value) {
      // A press on the interface leaves no start, so the matching release selects nothing even if
      // the pointer has moved off it by then.
      drag->start.reset();
      return;
    }
    drag->start = p;
  }
  // A copy, because the release below clears the stored start before using this one.
  const std::optional<glm::vec2> start = drag.read().start;
  if (in.is_active(InputAction::Select) && start && p && !is_click(*start, *p)) {
    const glm::vec2 lo = glm::min(*start, *p), hi = glm::max(*start, *p);
    // One rectangle node is reused for the whole drag and spawned only when none exists.
    if (auto rect = rects.first()) {
      place_rect(*std::get<1>(*rect), lo, hi);
    } else {
      ui::Node n;
      n.position_type = ui::PositionType::Absolute;
      place_rect(n, lo, hi);
      n.border = ui::UiRect::all(ui::px(1.5f));
      commands.spawn(n, ui::BorderColor{ui::Color::srgba(0.4f, 1.0f, 0.5f, 0.9f)},
                     ui::BackgroundColor{ui::Color::srgba(0.3f, 1.0f, 0.5f, 0.08f)}, SelectRectUi{});
    }
  }
  if (!in.released_now(InputAction::Select)) return;
  // The clean-up comes before the checks that may return, so a release without a valid pointer,
  // player or camera still ends the drag. In those cases the selection stays as it was.
  for (auto [e, node] : rects) commands.entity(e).despawn_recursive();
  drag->start.reset();
  auto cam = cameras.first();
  if (!start || !p || !session->me || !cam) return;
  const bool additive = in.is_active(InputAction::AddToSelection);
  // Done before anything is picked, so a plain click on empty ground clears the selection. A unit
  // picked again gets Selected back from the insert at the end.
  if (!additive) {
    for (auto [e, unit, transform, selected] : units) {
      if (selected) commands.entity(e).remove<Selected>();
    }
  }
  std::vector<PickCandidate> own;
  for (auto [e, unit, transform, selected] : units) {
    if (unit.record.owner == *session->me) own.push_back({e, transform.translation, selected});
  }
  std::vector<PickCandidate> picked;
  if (is_click(*start, *p)) {
    std::optional<engine::Entity> hit;
    if (in.scheme == input::InputScheme::Gamepad) {
      // With a gamepad the unit comes from the pad's target, and no ray is cast.
      if (pad_target) hit = (*pad_target)->unit;
    } else if (auto ray = hud::cursor_ray(in, cameras, windows)) {
      hit = pick_by_ray(*ray, own, unit_scale());
    }
    if (hit) {
      bool was = false;
      for (const PickCandidate& c : own) was = was || (c.entity == *hit && c.selected);
      // The pad's target is not taken from `own`, so its flag is also looked up in the query.
      if (!was) was = units.get(*hit) && std::get<3>(*units.get(*hit));
      // The position is left empty because voiced_count reads only the flag.
      picked.push_back({*hit, {}, was});
    }
  } else {
    const auto& [camera, at] = *cam;
    auto window = windows.first();
    const glm::vec2 viewport = window ? glm::vec2(window->width(), window->height()) : glm::vec2(0.0f);
    engine::render::Camera c = camera.camera;
    // The camera is placed at the origin and each unit is passed relative to it. The subtraction
    // happens in doubles, before narrowing to float, which keeps precision at planet-sized
    // coordinates.
    c.world_from_view = at.matrix_relative_to(at.translation);
    const glm::vec2 lo = glm::min(*start, *p), hi = glm::max(*start, *p);
    for (const PickCandidate& u : own) {
      const auto xy = engine::render::world_to_viewport(c, viewport, glm::vec3(u.position - at.translation));
      // Only the unit's position is tested, edges included; a body that merely overlaps the
      // rectangle is not picked.
      if (xy && xy->x >= lo.x && xy->x <= hi.x && xy->y >= lo.y && xy->y <= hi.y) picked.push_back(u);
    }
  }
  for (const PickCandidate& c : picked) commands.entity(c.entity).insert(Selected{});
  if (const std::size_t n = voiced_count(picked, additive); n > 0) {
    voices.write({ambient_audio::VoiceKind::Select, n});
  }
}

void focus_camera_on_selection(engine::Res<input::InputState> input, std::optional<engine::ResMut<camera::OrbitCam>> cam,
                               engine::Query<engine::Transform, engine::With<Selected>> selected) {
  if (!cam || !input->pressed_now(InputAction::FocusSelection)) return;
  std::vector<glm::dvec3> positions;
  for (const engine::Transform& t : selected) positions.push_back(t.translation);
  // With nothing selected, or positions that cancel out, there is no result and the camera stays
  // where it is.
  if (auto ll = focus_lat_lon(positions)) {
    (*cam)->lat = ll->first;
    (*cam)->lon = ll->second;
  }
}

void sync_selection_rings(engine::Commands commands, std::optional<engine::Res<game::units::UnitAssets>> assets,
                          engine::Query<engine::Entity, engine::Added<Selected>> added,
                          engine::RemovedComponents<Selected> removed,
                          engine::Query<engine::Entity, SelectionRing> rings) {
  for (engine::Entity e : added) {
    // Spawned with a default transform; update_selection_rings gives it its place and size.
    auto ring = commands.spawn(SelectionRing{e}, engine::Transform{}, engine::Visibility::Inherited,
                               engine::render::NotShadowCaster{});
    if (assets && (*assets)->ring_mesh.valid()) {
      ring.insert(engine::render::Mesh3d{(*assets)->ring_mesh});
      ring.insert(engine::render::MeshMaterial3d{(*assets)->ring_material});
    }
  }
  if (removed.empty()) return;
  // The removed units are gathered in a set first, so that one pass over the rings is enough.
  std::unordered_set<std::uint64_t> gone;
  for (engine::Entity e : removed) gone.insert(e.to_bits());
  for (auto [e, ring] : rings) {
    if (gone.count(ring.unit.to_bits())) commands.entity(e).despawn_recursive();
  }
}

void update_selection_rings(engine::Commands commands, engine::Res<core::TerrainHeights> heights,
                            engine::Query<engine::Transform, engine::With<Unit>> units,
                            engine::Query<engine::Entity, SelectionRing, engine::Mut<engine::Transform>> rings) {
  // The floor stops rings from shrinking with very small rigs: scale 0.5 gives 1.1, and anything
  // below 0.35 gives 0.77.
  const float k = std::max(unit_scale(), 0.35f) * 2.2f;
  for (auto [e, ring, transform] : rings) {
    auto unit = units.get(ring.unit);
    // Covers a unit that has gone altogether, whose ring would otherwise stay on the ground.
    if (!unit) {
      commands.entity(e).despawn_recursive();
      continue;
    }
    const glm::dvec3 p = unit->translation;
    const glm::dvec3 d = core::normalize_or_zero(p);
    const glm::vec3 n = core::terrain_normal_at(*heights, d);
    engine::Transform next;
    // Raised slightly along the ground's normal, so the ring does not lie exactly in the surface.
    next.translation = p + 0.05 * glm::dvec3(n);
    const float z = n.z;
    if (z > 0.99999976f) {
      next.rotation = glm::quat(1, 0, 0, 0);
    } else if (z < -0.99999976f) {
      // Facing straight away from +z, the general formula below would normalise a quaternion of
      // almost zero length, so a fixed half turn about y is used.
      next.rotation = glm::quat(0, 0, 1, 0);
    } else {
      const glm::vec3 axis = glm::cross(glm::vec3(0, 0, 1), n);
      // The shortest turn from +z to the normal, with w first in the constructor. A normal of (1,
      // 0, 0) gives the axis (0, 1, 0) and, once normalised, a quarter turn about y.
      next.rotation = glm::normalize(glm::quat(1.0f + z, axis.x, axis.y, axis.z));
    }
    next.scale = glm::vec3(k);
    // Leaves the transform untouched when the ring has not moved.
    transform.set_if_neq(next);
  }
}

void clear_selection_ui(engine::Commands commands, engine::Query<engine::Entity, engine::With<SelectRectUi>> rects,
                        engine::Query<engine::Entity, engine::With<Selected>> selected) {
  for (engine::Entity e : rects) commands.entity(e).despawn_recursive();
  // The rings are not removed here; sync_selection_rings reacts to the removed component.
  for (engine::Entity e : selected) commands.entity(e).remove<Selected>();
}

}  // namespace quarn::plugins::units
