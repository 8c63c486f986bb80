/*
 * Keeps the crops shown under each scatter part in step with the edited composite. On each update
 * sync_scatter_previews reduces a part to a comparable rectangle with preview_rect, looks for its
 * preview child and replaces that child only if same_rect finds a difference; drive_preview_wind
 * then writes the fixed lighting and the current growth. Growth lives in PreviewGrowth and the
 * material, not in the rectangle, so changing it needs no new mesh.
 */
#include "world/scatter/scatter_previews.hpp"

#include <algorithm>
#include <cmath>

#include "world/scatter/crop_atlas.hpp"
#include "world/scatter/crop_material.hpp"
#include "world/scatter/crop_mesh.hpp"
#include "quarn/core/env.hpp"
#include "quarn/core/log.hpp"
#include "quarn/engine/hierarchy.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/render/render_plugin.hpp"

namespace quarn::plugins::scatter {

namespace {

// What the previews are lit with.
constexpr glm::vec3 kPreviewWind{0.9438583f, 0.0f, 0.3303504f};
constexpr float kPreviewWindStrength = 0.3f;
constexpr glm::vec3 kPreviewSun{-0.32444286f, 0.81110716f, 0.48666432f};
constexpr float kPreviewAmbient = 0.45f;

// A NaN never equals itself, so one left in a rectangle would make same_rect fail and rebuild the
// preview on every update.
float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

// Replaces a part's preview when its rectangle changed, and keeps its wind
// frame on the part's rotation; a rectangle without plants shows nothing (and
// is tried again).
void sync_scatter_previews(engine::World& w) {
  struct Part {
    engine::Entity e;
    core::ScatterRect rect;
    engine::Transform local;
    glm::quat rotation;
    engine::Entity preview = engine::Entity::null();
  };
  // Gathered before anything changes: the second loop spawns and despawns entities, which could
  // upset a query that is still running.
  std::vector<Part> parts;
  for (auto [e, scatter, local, global, kids] :
       w.query<engine::Entity, composite::CompositeScatter, engine::Transform, engine::GlobalTransform,
               engine::Opt<engine::Children>>()) {
    Part p{e, preview_rect(scatter, local), local, glm::quat(global.to_transform().rotation)};
    if (kids) {
      for (engine::Entity c : kids->entities) {
        if (w.get<ScatterPreview>(c)) {
          p.preview = c;
          break;
        }
      }
    }
    parts.push_back(std::move(p));
  }
  for (Part& p : parts) {
    if (!p.preview.is_null()) {
      if (same_rect(w.get<ScatterPreview>(p.preview)->rect, p.rect)) {
        // The plants stay; the wind follows the part when it turns.
        ScatterMesh* frame = w.get_mut<ScatterMesh>(p.preview);
        if (frame && frame->rotation != p.rotation) frame->rotation = p.rotation;
        continue;
      }
      w.despawn_recursive(p.preview);
    }
    const CropKind& kind = crop_kind(p.rect.prop);
    // Building the mesh before looking for a renderer settles whether there are plants, so
    // headless runs get the same preview entities.
    auto mesh = build_crop_mesh(p.rect, kPreviewSeed, [](float, float) { return 0.0f; }, kind.width_factor);
    if (!mesh) continue;
    // Spawned before the renderer check and the upload: if the upload fails, the entity stays with
    // its rectangle, so the attempt is repeated only when the rectangle changes.
    const engine::Entity preview = w.spawn(preview_transform(p.local), engine::Visibility::Inherited,
                                           ScatterPreview{p.rect}, ScatterMesh{p.rotation});
    w.set_parent(preview, p.e);
    auto* ctx = w.get_resource_mut<engine::render::RenderContext>();
    if (!ctx || !ctx->renderer) continue;  // headless: nothing to draw
    auto owned = ctx->add_owned_mesh(std::move(*mesh), true);
    if (!owned) {
      core::log("scatter")->error("mesh dell'anteprima non creata: {}", owned.error().what());
      continue;
    }
    auto atlas = crop_atlas(w.resource_mut<PropAtlases>(), kind, w.resource_mut<engine::Assets<engine::Image>>(),
                            w.get_resource_mut<engine::AssetServer>());
    auto material = material::add_custom_material(
        w, sown_crop_material(kind, p.rect.stiffness, std::clamp(w.resource<PreviewGrowth>().value, 0.0f, 1.0f),
                              std::move(atlas)));
    w.insert(preview, engine::render::Mesh3d{owned->id()});
    w.insert(preview, engine::render::OwnedMesh(*owned));
    w.insert(preview, material::CustomMaterial3d<CropMaterial>{std::move(material)});
  }
}

void drive_preview_wind(engine::Res<PreviewGrowth> growth, engine::ResMut<engine::Assets<CropMaterial>> materials,
                        CropFields fields) {
  apply_crop_lighting(*materials, fields, kPreviewWind, kPreviewWindStrength, kPreviewSun, kPreviewAmbient);
  const float g = std::clamp(growth->value, 0.0f, 1.0f);
  for (auto [mesh, held] : fields) {
    if (CropMaterial* m = materials->get_mut(held.handle)) m->crop.y = g;
  }
}

}  // namespace

core::ScatterRect preview_rect(const composite::CompositeScatter& part, const engine::Transform& local) {
  core::ScatterRect r;
  r.prop = part.prop;
  // A mirrored part has a negative scale, hence the absolute value: -4 gives a half extent of 2.
  // Offset and yaw keep their defaults because the part's own transform already places the
  // preview.
  r.half_extents = {finite_or_zero(std::abs(float(local.scale.x)) / 2.0f),
                    finite_or_zero(std::abs(float(local.scale.z)) / 2.0f)};
  r.density = finite_or_zero(part.density);
  r.height = finite_or_zero(part.height);
  r.jitter = finite_or_zero(part.jitter);
  r.stiffness = finite_or_zero(part.stiffness);
  r.row_pitch = finite_or_zero(part.row_pitch);
  return r;
}

engine::Transform preview_transform(const engine::Transform& part) {
  engine::Transform t;
  // A part scaled by 4 gets a child scaled by 0.25, so plants keep their own size while the
  // rectangle covers the part. The floor of 0.0001 limits the factor to 10000 for a scale of 0.
  auto undo = [](double s) { return 1.0 / std::max(std::abs(s), 0.0001); };
  t.scale = glm::vec3(float(undo(part.scale.x)), float(undo(part.scale.y)), float(undo(part.scale.z)));
  return t;
}

// Exact comparison works because unchanged settings pass through preview_rect to identical values.
// A member left out here would stop edits to it from refreshing the preview.
bool same_rect(const core::ScatterRect& a, const core::ScatterRect& b) {
  return a.prop == b.prop && a.offset == b.offset && a.yaw == b.yaw && a.half_extents == b.half_extents &&
         a.density == b.density && a.height == b.height && a.jitter == b.jitter && a.stiffness == b.stiffness &&
         a.row_pitch == b.row_pitch;
}

void ScatterPreviewPlugin::build(engine::App& app) const {
  app.add_plugins(material::CustomMaterialPlugin<CropMaterial>{});
  app.init_resource<PropAtlases>();
  // The environment only supplies a starting value; a PreviewGrowth already inserted wins.
  if (!app.world().contains_resource<PreviewGrowth>()) {
    const auto text = core::env_string("QUARN_CROP_GROWTH");
    app.insert_resource(PreviewGrowth{text ? parse_crop_growth(*text) : 1.0f});
  }
  app.add_systems(engine::Update, engine::chain(sync_scatter_previews, drive_preview_wind));
}

}  // namespace quarn::plugins::scatter
