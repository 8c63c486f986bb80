/*
 * Finds the UI nodes under a pointer: one part tests a point against the laid-out nodes, the other
 * looks up entity lists stored per pointer.
 */
#include "quarn/engine/ui/interaction.hpp"

#include <algorithm>

#include "quarn/engine/query.hpp"
#include "quarn/engine/transform.hpp"

namespace quarn::engine::ui {

const std::vector<Entity>& HoverMap::under(PointerId p) const {
  // Static, so the returned reference stays valid for a pointer without an entry.
  static const std::vector<Entity> kNone;
  auto it = hovered.find(p);
  return it == hovered.end() ? kNone : it->second;
}

bool HoverMap::is_hovered(PointerId p, Entity e) const {
  const auto& list = under(p);
  return std::find(list.begin(), list.end(), e) != list.end();
}

std::vector<Entity> pick_nodes(World& world, glm::vec2 point) {
  struct Candidate {
    std::uint32_t stack;
    Entity entity;
    bool blocks;
  };
  std::vector<Candidate> hits;
  for (auto [e, node, vis, button] :
       world.query<Entity, ComputedNode, Opt<InheritedVisibility>, Has<Button>, Without<PassThrough>>()) {
    if (!node.displayed || (vis && !vis->visible)) continue;
    if (!node.rect().contains(point)) continue;
    if (node.clip && !node.clip->contains(point)) continue;
    hits.push_back({node.stack_index, e, button});
  }
  // Highest stack index first, so the result runs front to back. A button is included but ends it:
  // 7, 5 (a button) and 2 give 7, 5.
  std::sort(hits.begin(), hits.end(), [](const Candidate& a, const Candidate& b) { return a.stack > b.stack; });
  std::vector<Entity> out;
  for (const auto& h : hits) {
    out.push_back(h.entity);
    if (h.blocks) break;
  }
  return out;
}

}  // namespace quarn::engine::ui
