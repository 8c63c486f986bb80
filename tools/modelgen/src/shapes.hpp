#pragma once
// Procedural pieces of the synthetic models, merged into one mesh per
// material: boxes, cylinders and cones, icospheres, each coloured by one
// swatch of the atlas (all its vertices take the swatch's texture coordinate).

#include <cstdint>

#include <glm/glm.hpp>

#include "quarn/engine/render/mesh.hpp"

namespace quarn::modelgen {

// Colour swatches of the atlas: an 8 x 8 grid of 32-pixel squares.
enum class Swatch : std::uint8_t {
  Leaf, LeafDark, LeafLight, LeafOlive, Bark, BarkDark, DeadWood, Stone,
  StoneDark, IronOre, Skin, ClothRed, ClothBrown, ClothGreen, ClothBlue, Gold,
  Wood, WoodDark, RoofRed, Plaster, Iron, Straw, White, Black,
  kCount
};
glm::u8vec3 swatch_color(Swatch s);
glm::vec2 swatch_uv(Swatch s);

using engine::render::MeshData;

MeshData box(glm::vec3 size, Swatch s);
// A frustum along +Y from y = 0 to `height`; top radius 0 makes a cone.
MeshData cylinder(float bottom_radius, float top_radius, float height, int segments, Swatch s);
MeshData icosphere(float radius, int subdivisions, Swatch s);

// Moves a piece (positions and normals) by `m`.
MeshData transformed(MeshData piece, const glm::mat4& m);
// Appends `piece`, all of it bound to `joint` when `skinned`.
void append(MeshData& to, const MeshData& piece);
void append_skinned(MeshData& to, const MeshData& piece, std::uint16_t joint);

}  // namespace quarn::modelgen
