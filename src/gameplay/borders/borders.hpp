#pragma once
// Territory borders and settlement zones as translucent rings on the ground,
// in the owners' colours. At most every 0.75 s the rings the session asks for
// are listed and signed; only when the signature differs are they rebuilt,
// reusing the meshes of the rings drawn before and a small set of materials
// (one per colour and alpha), with at most kRingVerticesPerFrame vertices
// built per frame. Leaving either world state removes them and frees their
// meshes.

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include <glm/vec4.hpp>

#include "shared/session.hpp"
#include "quarn/core/terrain_heights.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/render/handles.hpp"

namespace quarn::plugins::borders {

inline constexpr std::size_t kRingVerticesPerFrame = 200000;
inline constexpr double kBorderInterval = 0.75;

struct BorderRibbon {};

// One ring to draw.
struct Ring {
  core::Vec3d centre{0.0};
  double radius = 0.0;
  float width = 0.0f;
  std::uint8_t colour = 0;  // palette index 0–7
  float alpha = 0.0f;
  bool operator==(const Ring&) const = default;
};

// Palette colour (sRGB) of a colour byte (its low three bits).
glm::vec3 border_palette(std::uint8_t colour);
std::uint8_t colour_byte(const protocol::PlayerId& id);

// The rings of a session, in drawing order; rings with a centre or radius
// that is not a finite number (or a zero centre) are left out.
std::vector<Ring> session_rings(const game::Session& session);
std::uint64_t rings_signature(const std::vector<Ring>& rings);

struct DrawnRing {
  engine::Entity entity;
  engine::render::MeshId mesh;
};

// What rebuild_borders keeps between runs.
struct BorderState {
  double timer = 0.0;
  std::optional<std::uint64_t> signature;  // of the rings wanted last
  std::vector<Ring> wanted;
  std::size_t built = 0;  // rings of `wanted` built so far
  std::vector<DrawnRing> drawn;
  std::map<std::pair<std::uint8_t, std::uint32_t>, engine::render::MaterialId> materials;  // (colour, alpha bits)
};

void rebuild_borders(engine::World& world);
// Removes the rings and the wall preview, frees their meshes, and forgets the
// signature so the rings come back when a world state is entered again.
void despawn_borders(engine::World& world);

}  // namespace quarn::plugins::borders
