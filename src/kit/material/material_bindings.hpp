#pragma once
// What the material asset plugins share: the GPU image of an image asset when
// it can be had, and the upload of the uniform bindings whose bytes changed
// since they were last sent. Main thread only.

#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "quarn/core/log.hpp"
#include "quarn/engine/asset.hpp"
#include "quarn/engine/image.hpp"
#include "quarn/engine/render/material.hpp"
#include "quarn/engine/render/render_plugin.hpp"

namespace quarn::plugins::material {

// The GPU image of an image asset, when it can be had now.
using ImageIds = std::function<std::optional<engine::render::ImageId>(const engine::Handle<engine::Image>&)>;

namespace detail {

inline ImageIds image_ids(engine::render::RenderContext& ctx, const engine::Assets<engine::Image>* images) {
  return [&ctx, images](const engine::Handle<engine::Image>& h) -> std::optional<engine::render::ImageId> {
    if (!images) return std::nullopt;
    auto id = ctx.image(*images, h);
    return id ? std::optional(*id) : std::nullopt;
  };
}

inline bool same_bytes(const engine::render::MaterialBinding& a, const engine::render::MaterialBinding& b) {
  return a.bytes.size() == b.bytes.size() && std::memcmp(a.bytes.data(), b.bytes.data(), a.bytes.size()) == 0;
}

// Sends the uniform bindings whose bytes differ from `uploaded` (the same
// bindings in the same order, as last sent) and records what was sent.
inline void upload_changed(engine::render::Renderer& renderer, engine::render::MaterialId id,
                           const std::vector<engine::render::MaterialBinding>& bindings,
                           std::vector<engine::render::MaterialBinding>& uploaded) {
  for (std::size_t i = 0; i < bindings.size() && i < uploaded.size(); ++i) {
    const auto& b = bindings[i];
    if (b.kind != engine::render::MaterialBinding::Kind::Uniform || same_bytes(b, uploaded[i])) continue;
    if (auto st = renderer.set_material_uniform(id, b.binding, b.bytes); !st) {
      core::log("render")->error("materiale non aggiornato: {}", st.error().what());
      continue;
    }
    uploaded[i] = b;
  }
}

// The record's shader constants, when it has a `constants` member (see
// extended_material.hpp); none otherwise.
template <typename T>
std::vector<engine::render::ShaderConstant> record_constants(const T& record) {
  std::vector<engine::render::ShaderConstant> out;
  if constexpr (requires { record.constants(out); }) record.constants(out);
  return out;
}

// Gives the renderer `constants` when they differ from `given` (as last
// given). A refusal leaves the material drawing as it was and is logged once
// for that change.
inline void update_constants(engine::render::Renderer& renderer, engine::render::MaterialId id,
                             std::vector<engine::render::ShaderConstant> constants,
                             std::vector<engine::render::ShaderConstant>& given) {
  if (constants == given) return;
  if (auto st = renderer.set_material_constants(id, constants); !st) {
    core::log("render")->error("materiale non aggiornato: {}", st.error().what());
  }
  given = std::move(constants);
}

}  // namespace detail
}  // namespace quarn::plugins::material
