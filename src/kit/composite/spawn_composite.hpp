#pragma once
// The one way a composite model reaches the scene: spawn_composite builds its
// entity tree below a holder (building, ghost, editor root, icon root) through
// deferred commands. The holder's transform places the whole composite; the
// origin entity below it moves the definition's pivot onto the holder.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "quarn/core/composite.hpp"
#include "quarn/engine/asset.hpp"
#include "quarn/engine/commands.hpp"
#include "quarn/engine/transform.hpp"

namespace quarn::plugins::composite {

// Parts deeper than this below their root are not spawned.
inline constexpr std::size_t kMaxPartDepth = 64;

// The parts' tree: roots in definition order, and each part's children in
// definition order. A parent index out of range or naming the part itself
// makes the part a root.
struct PartTree {
  std::vector<std::size_t> roots;
  std::vector<std::vector<std::size_t>> children;
};
PartTree part_tree(const core::CompositeDef& def);

// Whether every number of the part is finite (its transform and its kind's
// settings). Such a part, with its subtree, is left out with a warning.
bool part_is_finite(const core::PartDef& part);

// The part's local transform; a zero, non-finite or non-unit rotation is
// normalised (a zero one becomes the identity).
engine::Transform part_transform(const core::PartDef& part);

// The texture path of a model part: "textures/{}.png" with the part's texture,
// or the shared atlas when it names none.
std::string part_texture_path(const core::ModelPart& model);

void spawn_composite(engine::ChildSpawner& parent, engine::AssetServer& assets, const core::CompositeDef& def,
                     std::optional<std::string_view> palette = std::nullopt);

}  // namespace quarn::plugins::composite
