/*
 * Turns the ground rectangles of completed buildings into world-space plots and keeps the terrain
 * material's uniform in step with them. Once per update the system gathers the plots through
 * plot_rect, with their squared distances to a camera, passes them to select_plots and compares
 * the result with what the material already holds. The material is the sole memory between frames:
 * no dirty flag exists, so the result must come out identical when nothing moved.
 * field_rect_from_transform is a separate way in, for a part that has its own transform.
 */
#include "world/farm/farm_plots.hpp"

#include <algorithm>
#include <cmath>

#include "world/farm/farm_plugin.hpp"
#include "world/farm/farm_site.hpp"
// The terrain's mesh attributes name an enumerator Color, as the composites name a type.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include "world/planet/chunk_systems.hpp"
#pragma GCC diagnostic pop
#include "quarn/engine/query.hpp"
#include "quarn/engine/render/render_plugin.hpp"

namespace quarn::plugins::farm {

namespace {

// Narrowing comes last, after the sums in double: near 12,742 units from the origin neighbouring
// floats are about 0.001 apart.
std::array<float, 3> arr(glm::dvec3 v) { return {float(v.x), float(v.y), float(v.z)}; }

// Sets the soil values and the edge fade and leaves the geometry to the caller.
void fill_surface(FieldRect& r, const core::GroundRect& g) {
  const FarmSurface& s = farm_surface(g.surface);
  r.edge_fade = g.edge_fade;
  r.soil_lo = s.soil_lo;
  r.soil_hi = s.soil_hi;
  r.furrow_pitch = s.furrow_pitch;
  r.furrow_depth = s.furrow_depth;
  r.grain = s.grain;
  r.roughness = s.roughness;
}

// Uploads the plots of completed buildings when they changed.
void sync_fields_to_terrain(std::optional<engine::Res<FarmComposites>> composites,
                            std::optional<engine::Res<planet::TerrainMaterial>> terrain,
                            std::optional<engine::ResMut<engine::Assets<grass::GrassMaterial>>> materials,
                            engine::Query<FarmSite, engine::GlobalTransform> buildings,
                            engine::Query<engine::GlobalTransform, engine::With<engine::render::Camera3d>> cameras) {
  if (!composites || !terrain || !materials) return;
  // Without a camera the distances are measured from the world origin; with several, the first one
  // the query yields counts.
  glm::dvec3 reference(0.0);
  for (const engine::GlobalTransform& cam : cameras) {
    reference = cam.translation;
    break;
  }
  std::vector<std::pair<FieldRect, double>> plots;
  for (auto [site, gt] : buildings) {
    if (!site.completed) continue;
    auto it = (*composites)->by_kind.find(site.kind);
    if (it == (*composites)->by_kind.end()) continue;
    const engine::Transform t = gt.to_transform();
    // Rotating by a quaternion that is not of unit length would stretch the plot's axes, so float
    // rounding is removed first.
    const glm::dquat rb = glm::normalize(glm::dquat(t.rotation));
    for (const core::GroundRect& g : it->second.ground) {
      const FieldRect r = plot_rect(t.translation, rb, g);
      const glm::dvec3 c(r.center[0], r.center[1], r.center[2]);
      const glm::dvec3 d = c - reference;
      plots.emplace_back(r, glm::dot(d, d));
    }
  }
  const FieldsUniform next = select_plots(std::move(plots));
  // Looking at the store must not count as a change. The write goes through get_mut, reached when
  // the uniforms differ, and that is what reports the material as modified.
  auto& store = (*materials).bypass_change_detection();
  const auto* current = store.get((*terrain)->handle);
  if (!current || current->extension.fields == next) return;
  if (auto* m = store.get_mut((*terrain)->handle)) m->extension.fields = next;
}

}  // namespace

const FarmSurface& farm_surface(std::string_view name) {
  for (const FarmSurface& s : kSurfaces) {
    if (s.name == name) return s;
  }
  // The fallback is the table's first row, so reordering kSurfaces changes what unknown names look
  // like. The reference points into a static table and stays valid.
  return kSurfaces[0];
}

FieldRect plot_rect(glm::dvec3 translation, const glm::dquat& rb, const core::GroundRect& g) {
  FieldRect r;
  const double yaw = g.yaw;
  r.center = arr(translation + rb * glm::dvec3(g.center[0], 0.0, g.center[1]));
  // The yaw turns about the building's own Y before its rotation applies: at 90 degrees the
  // tangent is (0, 0, -1) and the bitangent (1, 0, 0).
  r.tangent = arr(rb * glm::dvec3(std::cos(yaw), 0.0, -std::sin(yaw)));
  r.bitangent = arr(rb * glm::dvec3(std::sin(yaw), 0.0, std::cos(yaw)));
  r.half_x = g.half_size[0];
  r.half_z = g.half_size[1];
  fill_surface(r, g);
  return r;
}

FieldRect field_rect_from_transform(const engine::GlobalTransform& part, const core::GroundRect& g) {
  FieldRect r;
  // The part's transform already carries position, yaw and size, so the center, yaw and half_size
  // of g are not read here. An axis scaled to length 4 gives a half size of 2.
  const glm::dvec3 x = part.basis * glm::dvec3(1, 0, 0), z = part.basis * glm::dvec3(0, 0, 1);
  const double lx = glm::length(x), lz = glm::length(z);
  // A zero (or broken) axis would divide by zero: the plot covers nothing.
  if (!(lx > 0.0) || !(lz > 0.0) || !std::isfinite(lx) || !std::isfinite(lz)) return FieldRect{};
  r.center = arr(part.translation);
  r.half_x = float(0.5 * lx);
  r.half_z = float(0.5 * lz);
  r.tangent = arr(x / lx);
  r.bitangent = arr(z / lz);
  fill_surface(r, g);
  return r;
}

FieldsUniform select_plots(std::vector<std::pair<FieldRect, double>> plots) {
  if (plots.size() > kMaxPlots) {
    // strong_order is a total order even with NaN, where a plain < would break the sort's
    // precondition; a positive NaN lands after infinity and is cut first.
    std::stable_sort(plots.begin(), plots.end(), [](const auto& a, const auto& b) {
      return std::strong_order(a.second, b.second) < 0;
    });
    plots.resize(kMaxPlots);
  }
  FieldsUniform u;
  u.count = static_cast<std::uint32_t>(plots.size());
  // Slots past count keep the default empty rectangle, so two uniforms with the same plots compare
  // equal as a whole.
  for (std::size_t i = 0; i < plots.size(); ++i) u.rects[i] = plots[i].first;
  return u;
}

void FarmPlugin::build(engine::App& app) const {
  app.add_systems(engine::Update, sync_fields_to_terrain);
}

}  // namespace quarn::plugins::farm
