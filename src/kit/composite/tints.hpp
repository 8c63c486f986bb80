#pragma once
// Recolouring the model parts of composites: each mesh below a model part gets
// a copy of its model's material with the part's tint colour and texture.
// Identical copies are shared through TintCache, keyed by the model, the
// material's index in it, the quantised colour and the texture; a copy that no
// mesh uses any more is freed.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "kit/composite/composite_types.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/hierarchy.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/scene/scene.hpp"

namespace quarn::plugins::composite {

struct TintKey {
  engine::AssetIndex model{};
  std::optional<std::uint32_t> material;  // index in the model; none: the model's fallback
  std::array<std::uint32_t, 4> color{};   // quantised, all 0xFFFFFFFF without a tint
  std::optional<engine::AssetIndex> texture;
  bool operator==(const TintKey&) const = default;
};
struct TintKeyHash {
  std::size_t operator()(const TintKey& k) const;
};

// A channel clamped to [0, 4] times 1024, truncated.
std::uint32_t quantise_channel(float c);
std::array<std::uint32_t, 4> quantise_color(const std::optional<core::Color>& c);

struct TintCache {
  std::unordered_map<TintKey, engine::render::MaterialId, TintKeyHash> materials;
};

// On a tinted mesh: its material's name and index in the model, and the key
// of the copy it shows (none: the model's own material).
struct SourceMat {
  std::string name;
  std::optional<std::uint32_t> index;
  std::optional<TintKey> key;
};

// Entries of `cache` that no mesh names in `in_use`; they are removed from it.
std::vector<engine::render::MaterialId> unused_tints(TintCache& cache, const std::vector<TintKey>& in_use);

void apply_tint_tasks(engine::World& world);
void retint_respawned(engine::Commands commands,
                      engine::Query<engine::Entity, TintSpec, engine::Without<TintTask>> specs,
                      engine::Query<engine::Children> children, engine::Query<engine::Entity, engine::With<CompositePart>> parts,
                      engine::Query<engine::Entity, engine::With<engine::render::MeshMaterial3d>, engine::Without<SourceMat>> untinted);
void free_unused_tints(engine::RemovedComponents<SourceMat> removed, engine::ResMut<TintCache> cache,
                       std::optional<engine::ResMut<engine::render::RenderContext>> render,
                       engine::Query<SourceMat> meshes);

}  // namespace quarn::plugins::composite
