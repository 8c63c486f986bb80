#pragma once
// The Hierarchy tab: add buttons, the part tree and the part operations.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "dev/editor/editor_doc.hpp"

namespace quarn::plugins::editor {

inline constexpr std::size_t kMaxRowDepth = 64;
inline constexpr float kRowIndent = 14.0f;

// One drawn row of the tree: depth-first, pre-order, at most 65 levels.
struct TreeRow {
  std::size_t index = 0;
  std::size_t depth = 0;
  std::string text;  // "{marker}{index}: {label}"
};
std::vector<TreeRow> tree_rows(const core::CompositeDef& def);

void hierarchy_panel(Doc& doc);

}  // namespace quarn::plugins::editor
