#pragma once
// Ids of resources the renderer owns. Cheap to copy; an id is valid until its
// resource is removed.

#include <compare>
#include <cstdint>
#include <limits>

namespace quarn::engine::render {

template <typename Tag>
struct Id {
  std::uint32_t index = std::numeric_limits<std::uint32_t>::max();
  bool valid() const { return index != std::numeric_limits<std::uint32_t>::max(); }
  auto operator<=>(const Id&) const = default;
};

using MeshId = Id<struct MeshTag>;
using MaterialId = Id<struct MaterialTag>;
using ImageId = Id<struct ImageTag>;
using PostPassId = Id<struct PostPassTag>;
using SharedIndicesId = Id<struct SharedIndicesTag>;

}  // namespace quarn::engine::render
