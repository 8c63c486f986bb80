/*
 * Gives completed farm buildings their crop entities and keeps them lit. On each update
 * spawn_building_scatter marks new buildings with ScatterSown, then compares the terrain height
 * under each field's centre with the one it was sown on and calls sow_field where there is none
 * yet or it has moved. update_scatter_lighting follows and writes wind and sun into the materials.
 * ScatterSown is the memory between updates, while sown_kind and field_seed make the crop and its
 * layout repeatable.
 */
#include "world/scatter/scatter_plugin.hpp"

#include <cmath>

#include <glm/gtc/quaternion.hpp>

#include "world/clock/clock_plugin.hpp"
#include "world/scatter/crop_mesh.hpp"
#include "world/scatter/scatter_sowing.hpp"
#include "world/weather/wind.hpp"
#include "quarn/core/camera_pose.hpp"
#include "quarn/core/cube.hpp"
#include "quarn/core/log.hpp"
#include "quarn/core/terrain_heights.hpp"
#include "quarn/core/terrain_probe.hpp"
#include "quarn/engine/hierarchy.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/transform.hpp"

namespace quarn::plugins::scatter {

namespace {

// Height changes up to this leave a field alone, so tiny differences don't rebuild its mesh.
constexpr float kResowAbove = 1e-3f;

auto logger() { return core::log("scatter"); }

// Building kinds already reported as missing from the composites.
struct MissingKinds {
  std::unordered_set<std::uint8_t> reported;
};

struct FieldPose {
  glm::dvec3 position;
  glm::dquat rotation;
};

FieldPose field_pose(const engine::GlobalTransform& building, const core::ScatterRect& r) {
  const engine::Transform t = building.to_transform();
  const glm::dquat rb = glm::normalize(glm::dquat(t.rotation));
  const glm::dquat ry = glm::angleAxis(double(r.yaw), glm::dvec3(0, 1, 0));
  // The offset turns with the building only; the field's own yaw spins it about its centre and
  // must not move that centre.
  return {t.translation + rb * glm::dvec3(r.offset[0], 0.0, r.offset[1]), rb * ry};
}

std::optional<float> ground_height(const core::TerrainHeights& heights, glm::dvec3 p) {
  const double len = glm::length(p);
  if (!(len > 0.0)) return std::nullopt;
  return core::terrain_height_at(heights, core::Vec3d(p / len));
}

// Height of the ground under local (x, z) of a field, along its up axis.
core::ScatterRect sanitized(core::ScatterRect r) {
  // Zero is a value the mesh builder handles: density 0 grows nothing and row_pitch 0 scatters
  // freely, whereas a NaN height would reach the vertices.
  for (float* v : {&r.density, &r.height, &r.jitter, &r.stiffness, &r.row_pitch}) {
    if (!std::isfinite(*v)) *v = 0.0f;
  }
  return r;
}

// The height is recorded before the early returns, so a field that yields no entity (no renderer,
// no plants, a failed mesh) still counts as sown and is tried again only when the ground under it
// moves.
void sow_field(engine::World& w, engine::Entity building, const farm::FarmSite& site, const core::ScatterRect& rect,
               std::size_t i, const FieldPose& pose, ScatterSown::Field& field, float centre_ground) {
  if (!field.crop.is_null() && w.alive(field.crop)) w.despawn_recursive(field.crop);
  field.crop = engine::Entity::null();
  field.ground = centre_ground;
  auto* ctx = w.get_resource_mut<engine::render::RenderContext>();
  if (!ctx || !ctx->renderer) return;  // headless: nothing to draw
  const CropKind& kind = sown_kind(site.crop, rect.prop);
  const auto& heights = w.resource<core::TerrainHeights>();
  const glm::dvec3 up = pose.rotation * glm::dvec3(0, 1, 0);
  auto ground = [&](float x, float z) {
    const glm::dvec3 p = pose.position + pose.rotation * glm::dvec3(x, 0.0, z);
    const double len = glm::length(p);
    if (!(len > 0.0)) return 0.0f;
    const glm::dvec3 d = p / len;
    const auto h = core::terrain_height_at(heights, core::Vec3d(d));
    const double radius = core::PLANET_RADIUS + (h ? std::max(double(*h), 0.0) : 0.0);
    // Measured along up, so the planet's curvature is included: on level ground 1000 from the
    // planet's centre, a plant 10 from the middle of the field gets about -0.05.
    return static_cast<float>(glm::dot(d * radius - pose.position, up));
  };
  auto mesh = build_crop_mesh(sanitized(rect), field_seed(site.building_id, i), ground, kind.width_factor);
  if (!mesh) return;
  auto owned = ctx->add_owned_mesh(std::move(*mesh), true);
  if (!owned) {
    logger()->error("mesh del campo non creata: {}", owned.error().what());
    return;
  }
  auto* server = w.get_resource_mut<engine::AssetServer>();
  auto atlas = crop_atlas(w.resource_mut<PropAtlases>(), kind, w.resource_mut<engine::Assets<engine::Image>>(), server);
  auto material = material::add_custom_material(
      w, sown_crop_material(kind, std::isfinite(rect.stiffness) ? rect.stiffness : 0.0f, 1.0f, std::move(atlas)));
  // The same placement as field_pose but relative to the building, since crop becomes its child;
  // ScatterMesh takes the world rotation because the wind is given in world space.
  engine::Transform local = engine::Transform::from_xyz(rect.offset[0], 0.0, rect.offset[1]);
  local.rotation = glm::angleAxis(rect.yaw, glm::vec3(0, 1, 0));
  const engine::Entity crop =
      w.spawn(local, engine::Visibility::Inherited, engine::render::Mesh3d{owned->id()}, *owned,
              material::CustomMaterial3d<CropMaterial>{std::move(material)}, ScatterMesh{glm::quat(pose.rotation)});
  w.set_parent(crop, building);
  field.crop = crop;
}

// Sows completed sites once the terrain under each field has loaded, and again
// when the ground under a field moved (a finer or rebuilt tile).
void spawn_building_scatter(engine::World& w) {
  const auto* composites = w.get_resource<farm::FarmComposites>();
  const auto* heights = w.get_resource<core::TerrainHeights>();
  if (!composites || !heights) return;
  std::vector<std::pair<engine::Entity, farm::FarmSite>> fresh;
  for (auto [e, site] : w.query<engine::Entity, farm::FarmSite, engine::Without<ScatterSown>>()) fresh.emplace_back(e, site);
  for (const auto& [e, site] : fresh) {
    ScatterSown sown;
    if (site.completed) {
      auto it = composites->by_kind.find(site.kind);
      if (it == composites->by_kind.end()) {
        // insert reports true only when the kind is new to the set, so later buildings of that
        // kind stay silent.
        if (w.resource_mut<MissingKinds>().reported.insert(site.kind).second) {
          logger()->warn("composite mancante per il tipo di edificio {}: nessun campo", site.kind);
        }
      } else {
        sown.fields.resize(it->second.scatter.size());
      }
    }
    w.insert(e, std::move(sown));
  }
  // Holds copies, because sow_field spawns and despawns entities, which could invalidate
  // references handed out by a running query.
  struct Pending {
    engine::Entity e;
    farm::FarmSite site;
    ScatterSown sown;
    engine::GlobalTransform building;
  };
  std::vector<Pending> sites;
  for (auto [e, site, sown, gt] : w.query<engine::Entity, farm::FarmSite, ScatterSown, engine::GlobalTransform>()) {
    if (!sown.fields.empty()) sites.push_back({e, site, sown, gt});
  }
  for (Pending& p : sites) {
    const engine::Entity e = p.e;
    const farm::FarmSite& site = p.site;
    auto it = composites->by_kind.find(site.kind);
    if (it == composites->by_kind.end()) continue;
    const engine::GlobalTransform& building = p.building;
    const std::vector<core::ScatterRect> rects = it->second.scatter;
    ScatterSown& sown = p.sown;
    bool changed = false;
    // Bounded by both sizes: fields was sized when the building was first visited, and the
    // composite may have changed since.
    for (std::size_t i = 0; i < rects.size() && i < sown.fields.size(); ++i) {
      const FieldPose pose = field_pose(building, rects[i]);
      const auto h = ground_height(w.resource<core::TerrainHeights>(), pose.position);
      if (!h) continue;  // not loaded yet: the field waits
      auto& field = sown.fields[i];
      if (field.ground && std::abs(*field.ground - *h) <= kResowAbove) continue;
      sow_field(w, e, site, rects[i], i, pose, field, *h);
      changed = true;
    }
    // sown is a copy; without this write-back the next update would sow the same fields again.
    if (changed) w.insert(e, std::move(sown));
  }
}

void update_scatter_lighting(engine::Res<weather::Wind> wind, std::optional<engine::Res<clock::GameClock>> clock,
                             engine::ResMut<engine::Assets<CropMaterial>> materials, CropFields fields) {
  const double t = clock ? (*clock)->time : clock::GameClock{}.time;
  const core::Vec3f s = core::sun_direction(t);
  apply_crop_lighting(*materials, fields, wind->direction, wind->strength, glm::vec3(s.x, s.y, s.z), 0.4f);
}

}  // namespace

// The indices rely on the order of kCropKinds, so reordering that table changes what buildings
// grow.
const CropKind& sown_kind(std::uint8_t building_crop, std::string_view prop) {
  switch (building_crop) {
    case 8: return kCropKinds[0];
    case 9: return kCropKinds[1];
    case 10: return kCropKinds[2];
    default: return crop_kind(prop);
  }
}

std::uint64_t field_seed(std::uint64_t building_id, std::size_t part) {
  // The + 1 keeps part 0 from dropping out of the mix; splitmix64 then spreads neighbouring ids
  // and parts far apart.
  return splitmix64((0x9E3779B9ull * (std::uint64_t(part) + 1)) ^ building_id);
}

void ScatterPlugin::build(engine::App& app) const {
  app.add_plugins(material::CustomMaterialPlugin<CropMaterial>{});
  app.init_resource<PropAtlases>().init_resource<MissingKinds>();
  if (!app.world().contains_resource<weather::Wind>()) app.init_resource<weather::Wind>();
  // Chained so that a field sown in this update is lit in it too, instead of showing the
  // material's default wind and sun.
  app.add_systems(engine::Update, engine::chain(spawn_building_scatter, update_scatter_lighting));
}

}  // namespace quarn::plugins::scatter
