#pragma once
// Standard materials extended by a record of extra bindings (numbers 100 and
// up) and their own shaders, kept as assets so that any system can change a
// field: it looks the asset up for writing (Assets<T>::get_mut, or
// for_each_material_mut for every asset of the type) and overwrites the field
// in place. MaterialPlugin<Ext> keeps one GPU material per asset and, each
// frame in PostUpdate, uploads the bindings whose bytes changed.
//
// An extension record Ext provides:
//   static constexpr std::string_view kVertexShader, kFragmentShader;  // "" = the standard stage
//   static constexpr bool kCastsShadows;
//   // Its bindings in order; false while an image it names is not on the GPU yet.
//   bool bindings(std::vector<engine::render::MaterialBinding>& out, const ImageIds& images) const;
// and optionally
//   // Its shader constants (ids from 100 up): features its fields switch off
//   // are compiled out. Each change makes the material's pipelines again, so
//   // they follow settings, never values that move every frame.
//   void constants(std::vector<engine::render::ShaderConstant>& out) const;
//   // Takers of what the frame publishes (frame_inputs.hpp), each optional.
//   void take_sun(const glm::vec4&); void take_fog(const fog::FogUniform&);
//   void take_quality(const MaterialQuality&);
//   // The vertex layout of the meshes it draws (the standard one without it).
//   static constexpr engine::render::VertexLayout kVertexLayout;
// Main thread only.

#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kit/material/frame_inputs.hpp"
#include "kit/material/material_bindings.hpp"
#include "quarn/core/log.hpp"
#include "quarn/engine/app.hpp"
#include "quarn/engine/asset.hpp"
#include "quarn/engine/image.hpp"
#include "quarn/engine/render/material.hpp"
#include "quarn/engine/render/render_plugin.hpp"

namespace quarn::plugins::material {

template <typename Ext>
struct ExtendedMaterial {
  engine::render::StandardMaterial base;
  Ext extension;
};

template <typename Ext>
struct GpuMaterials {
  struct Entry {
    engine::render::MaterialId id;
    std::vector<engine::render::MaterialBinding> uploaded;
    std::vector<engine::render::ShaderConstant> constants;  // as last given to the renderer
  };
  std::unordered_map<engine::AssetIndex, Entry> entries;

  engine::render::MaterialId find(engine::AssetId<ExtendedMaterial<Ext>> id) const {
    auto it = entries.find(id.index);
    return it == entries.end() ? engine::render::MaterialId{} : it->second.id;
  }
};

// Calls f(material) on every asset of the type, marking each modified.
template <typename Ext, typename F>
void for_each_material_mut(engine::Assets<ExtendedMaterial<Ext>>& assets, F&& f) {
  std::vector<engine::AssetId<ExtendedMaterial<Ext>>> ids;
  assets.for_each([&](auto id, const auto&) { ids.push_back(id); });
  for (auto id : ids) {
    if (auto* m = assets.get_mut(id)) f(*m);
  }
}

// Makes the GPU material of one asset, or uploads what changed in it. Without
// a renderer, or while an image is missing, nothing happens (tried again later).
template <typename Ext>
void realize_material(GpuMaterials<Ext>& gpu, engine::render::RenderContext* ctx,
                      const engine::Assets<engine::Image>* images, engine::AssetId<ExtendedMaterial<Ext>> id,
                      const ExtendedMaterial<Ext>& m) {
  if (!ctx || !ctx->renderer) return;
  std::vector<engine::render::MaterialBinding> bindings;
  if (!m.extension.bindings(bindings, detail::image_ids(*ctx, images))) return;
  auto it = gpu.entries.find(id.index);
  if (it == gpu.entries.end()) {
    engine::render::MaterialExtension ext;
    ext.bindings = bindings;
    ext.vertex_shader = std::string(Ext::kVertexShader);
    ext.fragment_shader = std::string(Ext::kFragmentShader);
    ext.casts_shadows = Ext::kCastsShadows;
    if constexpr (requires { Ext::kVertexLayout; }) ext.vertex_layout = Ext::kVertexLayout;
    ext.constants = detail::record_constants(m.extension);
    auto made = ctx->renderer->add_material(m.base, ext);
    if (!made) {
      core::log("render")->error("materiale non creato: {}", made.error().what());
      return;
    }
    gpu.entries[id.index] = {*made, std::move(bindings), std::move(ext.constants)};
    return;
  }
  detail::upload_changed(*ctx->renderer, it->second.id, bindings, it->second.uploaded);
  detail::update_constants(*ctx->renderer, it->second.id, detail::record_constants(m.extension),
                           it->second.constants);
}

template <typename Ext>
void sync_materials(std::optional<engine::ResMut<engine::render::RenderContext>> ctx,
                    engine::Res<engine::Assets<ExtendedMaterial<Ext>>> assets, engine::ResMut<GpuMaterials<Ext>> gpu,
                    std::optional<engine::Res<engine::Assets<engine::Image>>> images) {
  engine::render::RenderContext* c = ctx ? &ctx->bypass_change_detection() : nullptr;
  const engine::Assets<engine::Image>* imgs = images ? &**images : nullptr;
  assets->for_each([&](auto id, const ExtendedMaterial<Ext>& m) { realize_material(*gpu, c, imgs, id, m); });
  for (auto it = gpu->entries.begin(); it != gpu->entries.end();) {
    if (assets->contains(engine::AssetId<ExtendedMaterial<Ext>>{it->first})) {
      ++it;
      continue;
    }
    if (c && c->renderer) c->renderer->remove_material(it->second.id);
    it = gpu->entries.erase(it);
  }
}

template <typename Ext>
void take_extension_inputs(std::optional<engine::Res<FrameInputs>> inputs,
                           engine::ResMut<engine::Assets<ExtendedMaterial<Ext>>> assets,
                           engine::Local<TakenInputs<ExtendedMaterial<Ext>>> taken) {
  if (!inputs) return;
  take_frame_inputs(**inputs, assets.bypass_change_detection(), *taken,
                    [](ExtendedMaterial<Ext>& m) -> Ext& { return m.extension; });
}

// Registers the asset type of the extension and its GPU upkeep (after its
// takers of the frame's inputs, when it has any).
template <typename Ext>
struct MaterialPlugin {
  void build(engine::App& app) const {
    engine::init_asset<ExtendedMaterial<Ext>>(app);
    app.init_resource<GpuMaterials<Ext>>();
    if constexpr (TakesFrameInputs<Ext>) {
      app.add_systems(engine::PostUpdate, engine::chain(take_extension_inputs<Ext>, sync_materials<Ext>));
    } else {
      app.add_systems(engine::PostUpdate, sync_materials<Ext>);
    }
  }
};

// Adds a material asset and makes its GPU material at once when it can.
template <typename Ext>
engine::Handle<ExtendedMaterial<Ext>> add_material(engine::World& world, ExtendedMaterial<Ext> m) {
  auto& assets = world.resource_mut<engine::Assets<ExtendedMaterial<Ext>>>();
  auto handle = assets.add(std::move(m));
  realize_material(world.resource_mut<GpuMaterials<Ext>>(), world.get_resource_mut<engine::render::RenderContext>(),
                   world.get_resource<engine::Assets<engine::Image>>(), handle.id(), *assets.get(handle));
  return handle;
}

// The GPU material of an asset (invalid before it exists or without a renderer).
template <typename Ext>
engine::render::MaterialId gpu_material(const engine::World& world, const engine::Handle<ExtendedMaterial<Ext>>& h) {
  const auto* gpu = world.get_resource<GpuMaterials<Ext>>();
  return gpu ? gpu->find(h.id()) : engine::render::MaterialId{};
}

}  // namespace quarn::plugins::material
