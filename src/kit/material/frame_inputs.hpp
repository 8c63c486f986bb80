#pragma once
// FrameInputs: what several materials take from features they do not know,
// published by its one owner into this resource and taken by each material
// itself, so that no feature writes another's material:
//   sun_dir  the clock: unit vector towards the sun (w 0), four times a second;
//   fog      the fog of war: its discs, every frame once a game is joined;
//   quality  the graphics settings: each material's quality, on their first
//            chance and after each change.
// A material takes an input once for each publication (a field a material's
// owner or a test sets in between stays until the next), and only the inputs
// its record has a taker for (take_sun, take_fog, take_quality): MaterialPlugin
// and CustomMaterialPlugin run the takers in PostUpdate, before the upload, so
// what is published in Update reaches the GPU in the same frame. Before its
// first publication an input is absent and the materials keep their own values.
// Also here: the marker of the sun's light, for who sets its shadows.

#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "kit/material/fog_uniform.hpp"
#include "quarn/engine/asset.hpp"

namespace quarn::plugins::material {

// A value and the count of its publications.
template <typename T>
struct Published {
  std::optional<T> value;
  std::uint64_t version = 0;

  void publish(const T& v) {
    value = v;
    ++version;
  }
};

// The x (and y) components of the materials' quality vectors.
struct MaterialQuality {
  float ground_detail = 1.0f;  // the terrain's procedural detail reach, 0 off
  float water = 1.0f;          // sea and rivers: 0 depth colour and Fresnel only … 1 waves and foam
  float sky_detail = 0.0f;     // the dome's per-pixel weather field, 0 or 1
  float cloud_steps = 0.0f;    // the clouds' march steps
  bool taa = false;            // the clouds' jitter moves every frame
  bool operator==(const MaterialQuality&) const = default;
};

struct FrameInputs {
  Published<glm::vec4> sun_dir;
  Published<fog::FogUniform> fog;
  Published<MaterialQuality> quality;
};

// Marks the sun's light.
struct SunLight {};

template <typename R>
concept TakesSun = requires(R& r, const glm::vec4& v) { r.take_sun(v); };
template <typename R>
concept TakesFog = requires(R& r, const fog::FogUniform& f) { r.take_fog(f); };
template <typename R>
concept TakesQuality = requires(R& r, const MaterialQuality& q) { r.take_quality(q); };
template <typename R>
concept TakesFrameInputs = TakesSun<R> || TakesFog<R> || TakesQuality<R>;

// What a material type's takers last took, and scratch for the asset ids (kept
// so that taking allocates nothing once it has grown).
template <typename A>
struct TakenInputs {
  std::uint64_t sun = 0, fog = 0, quality = 0;
  std::vector<engine::AssetId<A>> ids;
};

namespace detail {

// The value when it was published since `seen` (which it then records).
template <typename T>
const T* fresh(const Published<T>& p, std::uint64_t& seen) {
  if (p.version == seen || !p.value) return nullptr;
  seen = p.version;
  return &*p.value;
}

}  // namespace detail

// Gives every asset of type A the inputs published since the last call:
// record(asset) is the part holding the takers. Assets are marked modified
// only when an input they take was published.
template <typename A, typename Record>
void take_frame_inputs(const FrameInputs& in, engine::Assets<A>& assets, TakenInputs<A>& taken, Record record) {
  using R = std::remove_reference_t<decltype(record(std::declval<A&>()))>;
  const glm::vec4* sun = nullptr;
  const fog::FogUniform* fog = nullptr;
  const MaterialQuality* quality = nullptr;
  if constexpr (TakesSun<R>) sun = detail::fresh(in.sun_dir, taken.sun);
  if constexpr (TakesFog<R>) fog = detail::fresh(in.fog, taken.fog);
  if constexpr (TakesQuality<R>) quality = detail::fresh(in.quality, taken.quality);
  if (!sun && !fog && !quality) return;
  taken.ids.clear();
  assets.for_each([&](engine::AssetId<A> id, const A&) { taken.ids.push_back(id); });
  for (engine::AssetId<A> id : taken.ids) {
    A* a = assets.get_mut(id);
    if (!a) continue;
    R& r = record(*a);
    if constexpr (TakesSun<R>) {
      if (sun) r.take_sun(*sun);
    }
    if constexpr (TakesFog<R>) {
      if (fog) r.take_fog(*fog);
    }
    if constexpr (TakesQuality<R>) {
      if (quality) r.take_quality(*quality);
    }
  }
}

}  // namespace quarn::plugins::material
