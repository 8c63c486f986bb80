#pragma once
// Custom materials (own shaders and bindings, no standard part) kept as
// assets, so that any system can change a field in place: it looks the asset
// up for writing (Assets<M>::get_mut) and overwrites the field. Each frame in
// PostUpdate, CustomMaterialPlugin<M> makes the GPU material of every new
// asset once the images it names are on the GPU, uploads the uniform bindings
// whose bytes changed, and frees the GPU material of a dropped asset (handles
// are strong: the asset goes with its last handle).
//
// Entities hold their material with CustomMaterial3d<M>: the plugin gives them
// the MeshMaterial3d the renderer draws with once the GPU material exists.
//
// A material record M provides:
//   // Shaders, alpha mode, sides, depth write, shadow casting and shadow
//   // stage; its `bindings` are ignored. Read once, when the GPU material is made.
//   engine::render::CustomMaterial pipeline() const;
//   // Its bindings in order; false while an image it names is not on the GPU yet.
//   bool bindings(std::vector<engine::render::MaterialBinding>& out, const ImageIds& images) const;
// and optionally its shader constants, followed like an extension's (see extended_material.hpp):
//   void constants(std::vector<engine::render::ShaderConstant>& out) const;
// and optionally the takers of what the frame publishes (frame_inputs.hpp):
//   void take_sun(const glm::vec4&); void take_fog(const fog::FogUniform&);
//   void take_quality(const MaterialQuality&);
// Main thread only.

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kit/material/frame_inputs.hpp"
#include "kit/material/material_bindings.hpp"
#include "quarn/core/log.hpp"
#include "quarn/engine/app.hpp"
#include "quarn/engine/asset.hpp"
#include "quarn/engine/commands.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/render/material.hpp"
#include "quarn/engine/render/render_plugin.hpp"

namespace quarn::plugins::material {

// The material an entity draws with, held strongly.
template <typename M>
struct CustomMaterial3d {
  engine::Handle<M> handle;
};

template <typename M>
struct GpuCustomMaterials {
  struct Entry {
    engine::render::MaterialId id;
    std::vector<engine::render::MaterialBinding> uploaded;
    std::vector<engine::render::ShaderConstant> constants;  // as last given to the renderer
  };
  std::unordered_map<engine::AssetIndex, Entry> entries;
  // Assets the renderer refused: reported once, not tried again.
  std::unordered_set<engine::AssetIndex> failed;

  engine::render::MaterialId find(engine::AssetId<M> id) const {
    auto it = entries.find(id.index);
    return it == entries.end() ? engine::render::MaterialId{} : it->second.id;
  }
};

// Makes the GPU material of one asset, or uploads what changed in it. Without
// a renderer, or while an image is missing, nothing happens (tried again later).
template <typename M>
void realize_custom_material(GpuCustomMaterials<M>& gpu, engine::render::RenderContext* ctx,
                             const engine::Assets<engine::Image>* images, engine::AssetId<M> id, const M& m) {
  if (!ctx || !ctx->renderer || gpu.failed.contains(id.index)) return;
  std::vector<engine::render::MaterialBinding> bindings;
  if (!m.bindings(bindings, detail::image_ids(*ctx, images))) return;
  auto it = gpu.entries.find(id.index);
  if (it == gpu.entries.end()) {
    engine::render::CustomMaterial desc = m.pipeline();
    desc.bindings = bindings;
    desc.constants = detail::record_constants(m);
    auto made = ctx->renderer->add_material(desc);
    if (!made) {
      core::log("render")->error("materiale non creato ({}): {}", desc.fragment_shader, made.error().what());
      gpu.failed.insert(id.index);
      return;
    }
    gpu.entries[id.index] = {*made, std::move(bindings), std::move(desc.constants)};
    return;
  }
  detail::upload_changed(*ctx->renderer, it->second.id, bindings, it->second.uploaded);
  detail::update_constants(*ctx->renderer, it->second.id, detail::record_constants(m), it->second.constants);
}

template <typename M>
void sync_custom_materials(std::optional<engine::ResMut<engine::render::RenderContext>> ctx,
                           engine::Res<engine::Assets<M>> assets, engine::ResMut<GpuCustomMaterials<M>> gpu,
                           std::optional<engine::Res<engine::Assets<engine::Image>>> images) {
  engine::render::RenderContext* c = ctx ? &ctx->bypass_change_detection() : nullptr;
  const engine::Assets<engine::Image>* imgs = images ? &**images : nullptr;
  GpuCustomMaterials<M>& g = gpu.bypass_change_detection();
  assets->for_each([&](engine::AssetId<M> id, const M& m) { realize_custom_material(g, c, imgs, id, m); });
  for (auto it = g.entries.begin(); it != g.entries.end();) {
    if (assets->contains(engine::AssetId<M>{it->first})) {
      ++it;
      continue;
    }
    if (c && c->renderer) c->renderer->remove_material(it->second.id);
    it = g.entries.erase(it);
  }
  std::erase_if(g.failed, [&](engine::AssetIndex i) { return !assets->contains(engine::AssetId<M>{i}); });
}

// Gives entities holding a CustomMaterial3d<M> the GPU material to draw with.
template <typename M>
void attach_custom_materials(engine::Commands commands, engine::Res<GpuCustomMaterials<M>> gpu,
                             engine::Query<engine::Entity, CustomMaterial3d<M>, engine::Opt<engine::render::MeshMaterial3d>> q) {
  for (auto [e, held, drawn] : q) {
    engine::render::MaterialId id = gpu->find(held.handle.id());
    if (!id.valid() || (drawn && drawn->id == id)) continue;
    commands.entity(e).insert(engine::render::MeshMaterial3d{id});
  }
}

template <typename M>
void take_custom_inputs(std::optional<engine::Res<FrameInputs>> inputs, engine::ResMut<engine::Assets<M>> assets,
                        engine::Local<TakenInputs<M>> taken) {
  if (!inputs) return;
  take_frame_inputs(**inputs, assets.bypass_change_detection(), *taken, [](M& m) -> M& { return m; });
}

// Registers the asset type of the material and its GPU upkeep (after its
// takers of the frame's inputs, when it has any).
template <typename M>
struct CustomMaterialPlugin {
  void build(engine::App& app) const {
    engine::init_asset<M>(app);
    app.init_resource<GpuCustomMaterials<M>>();
    if constexpr (TakesFrameInputs<M>) {
      app.add_systems(engine::PostUpdate,
                      engine::chain(take_custom_inputs<M>, sync_custom_materials<M>, attach_custom_materials<M>));
    } else {
      app.add_systems(engine::PostUpdate, engine::chain(sync_custom_materials<M>, attach_custom_materials<M>));
    }
  }
};

// Adds a material asset and makes its GPU material at once when it can.
template <typename M>
engine::Handle<M> add_custom_material(engine::World& world, M m) {
  auto& assets = world.resource_mut<engine::Assets<M>>();
  auto handle = assets.add(std::move(m));
  realize_custom_material(world.resource_mut<GpuCustomMaterials<M>>(),
                          world.get_resource_mut<engine::render::RenderContext>(),
                          world.get_resource<engine::Assets<engine::Image>>(), handle.id(), *assets.get(handle));
  return handle;
}

// The GPU material of an asset (invalid before it exists or without a renderer).
template <typename M>
engine::render::MaterialId gpu_custom_material(const engine::World& world, const engine::Handle<M>& h) {
  const auto* gpu = world.get_resource<GpuCustomMaterials<M>>();
  return gpu ? gpu->find(h.id()) : engine::render::MaterialId{};
}

}  // namespace quarn::plugins::material
