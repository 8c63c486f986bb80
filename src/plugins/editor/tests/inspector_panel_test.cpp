// The parent list leaves out the part itself and everything below it: the
// walk up the parent links that decides it, loops and broken links included.
#include "plugins/editor/inspector_panel.hpp"

#include <gtest/gtest.h>

namespace quarn::plugins::editor {
namespace {

TEST(InspectorParentList, DescendantsAreFoundByWalkingUpAndLoopsEnd) {
  // 0 ← 1 ← 2, 3 ↔ 4 (a loop), 5 → 99 (out of range), 6 a root.
  core::CompositeDef def;
  const std::optional<std::size_t> parents[] = {std::nullopt, 0, 1, 4, 3, 99, std::nullopt};
  for (const auto& p : parents) {
    core::PartDef part;
    part.parent = p;
    def.parts.push_back(part);
  }
  struct Case {
    std::size_t k, i;
    bool below;
  };
  const Case cases[] = {
      {2, 0, true},  {1, 0, true},  {2, 1, true},  // children and grandchildren
      {0, 2, false}, {0, 1, false},                // ancestors are offered
      {6, 0, false}, {0, 6, false},                // unrelated roots
      {3, 0, false}, {4, 6, false},                // a loop that never reaches i ends
      {3, 4, true},  {4, 3, true},                 // inside the loop each is below the other
      {5, 0, false},                               // a parent out of range ends the walk
  };
  for (const Case& c : cases) EXPECT_EQ(is_descendant(def, c.k, c.i), c.below) << c.k << " below " << c.i;
}

}  // namespace
}  // namespace quarn::plugins::editor
