#pragma once
// Parent/child links. `Parent` and `Children` are kept in step by the world's
// hierarchy operations (World::set_parent, remove_parent, despawn, despawn_recursive);
// game code reads them and never edits them directly.

#include <string>
#include <vector>

#include "quarn/engine/entity.hpp"

namespace quarn::engine {

struct Parent {
  Entity entity;
  bool operator==(const Parent&) const = default;
};

// Children in the order they were attached.
struct Children {
  std::vector<Entity> entities;
  bool operator==(const Children&) const = default;
};

struct Name {
  std::string value;
  bool operator==(const Name&) const = default;
};

}  // namespace quarn::engine
