/*
 * Keeps the docked layout as a binary tree inside one vector, with vector indices as node ids, and
 * turns it into rectangles. Removed nodes become Empty and add reuses them, and removing a leaf
 * also gives its sibling a new id, so ids held across a removal can go stale. Moving and ejecting
 * a tab are both a close followed by an insertion. layout walks the tree from the root and leaves
 * it unchanged, and the free functions turn pointer positions into fractions, drop zones and
 * hover.
 */
#include "dev/editor/dock.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quarn::plugins::editor {

std::string_view tab_title(EditorTab tab) {
  switch (tab) {
    case EditorTab::Viewport: return "Viewport";
    case EditorTab::Hierarchy: return "Hierarchy";
    case EditorTab::Inspector: return "Inspector";
    case EditorTab::Models: return "Models";
    case EditorTab::Gallery: return "Gallery";
    case EditorTab::World: return "World";
  }
  return "?";
}

float clamp_fraction(float f) {
  // NaN needs its own case because its comparisons are all false, so std::clamp would hand it
  // back.
  if (std::isnan(f)) return 0.5f;
  return std::clamp(f, 0.0f, 1.0f);
}

Dock::Dock(std::vector<EditorTab> tabs) {
  DockNode leaf;
  leaf.kind = DockNode::Kind::Leaf;
  leaf.tabs = std::move(tabs);
  root_ = add(std::move(leaf));
  focused_ = root_;
}

Dock Dock::initial() {
  Dock d({EditorTab::Viewport});
  const NodeId viewport = d.root();
  // `viewport` stays valid through all three calls because split keeps the id of the leaf it
  // divides. Each fraction applies to what is left: Inspector gets 22% of the width, Hierarchy
  // 0.22 of the remaining 0.78, about 17%, and Viewport 68% of the height of its column. The last
  // new leaf, the one with Gallery, ends up focused.
  d.split(viewport, DropZone::Right, 0.78f, {EditorTab::Inspector});
  d.split(viewport, DropZone::Left, 0.22f, {EditorTab::Hierarchy});
  d.split(viewport, DropZone::Bottom, 0.68f, {EditorTab::Gallery, EditorTab::Models, EditorTab::World});
  return d;
}

// Takes the lowest Empty slot before growing the vector. Growing can move the nodes, so no
// DockNode reference may be held across a call.
NodeId Dock::add(DockNode n) {
  for (NodeId i = 0; i < nodes_.size(); ++i) {
    if (nodes_[i].kind == DockNode::Kind::Empty) {
      nodes_[i] = std::move(n);
      return i;
    }
  }
  nodes_.push_back(std::move(n));
  return nodes_.size() - 1;
}

NodeId Dock::split(NodeId at, DropZone side, float fraction, std::vector<EditorTab> tabs) {
  if (at >= nodes_.size() || nodes_[at].kind != DockNode::Kind::Leaf || side == DropZone::Center) return kNoNode;
  // The leaf keeps its id; a new split takes its place in the tree.
  DockNode fresh;
  fresh.kind = DockNode::Kind::Leaf;
  fresh.tabs = std::move(tabs);
  const NodeId new_id = add(std::move(fresh));
  DockNode split_node;
  split_node.kind = DockNode::Kind::Split;
  split_node.horizontal = side == DropZone::Left || side == DropZone::Right;
  split_node.fraction = clamp_fraction(fraction);
  split_node.parent = nodes_[at].parent;
  // The fraction belongs to the first child, which is the new leaf only for Left and Top. So 0.22
  // with Left gives the new leaf 22%, and 0.78 with Right gives it 22% as well.
  const bool new_first = side == DropZone::Left || side == DropZone::Top;
  split_node.first = new_first ? new_id : at;
  split_node.second = new_first ? at : new_id;
  const NodeId split_id = add(std::move(split_node));
  const NodeId parent = nodes_[split_id].parent;
  if (parent == kNoNode) {
    root_ = split_id;
  } else {
    // The old parent still points at `at`, which is how the side to relink is found.
    DockNode& p = nodes_[parent];
    (p.first == at ? p.first : p.second) = split_id;
  }
  // Done last, since the old parent of `at` had to be copied into the split first.
  nodes_[at].parent = split_id;
  nodes_[new_id].parent = split_id;
  focused_ = new_id;
  return new_id;
}

void Dock::set_fraction(NodeId split, float f) {
  if (split < nodes_.size() && nodes_[split].kind == DockNode::Kind::Split) nodes_[split].fraction = clamp_fraction(f);
}

void Dock::set_active(NodeId leaf, std::size_t index) {
  if (leaf < nodes_.size() && nodes_[leaf].kind == DockNode::Kind::Leaf && index < nodes_[leaf].tabs.size()) {
    nodes_[leaf].active = index;
    focused_ = leaf;
  }
}

void Dock::set_collapsed(NodeId leaf, bool collapsed) {
  if (leaf < nodes_.size() && nodes_[leaf].kind == DockNode::Kind::Leaf) nodes_[leaf].collapsed = collapsed;
}

// Searches docked leaves only; contains also looks in the floating windows.
std::optional<NodeId> Dock::leaf_of(EditorTab tab) const {
  for (NodeId i = 0; i < nodes_.size(); ++i) {
    const DockNode& n = nodes_[i];
    if (n.kind == DockNode::Kind::Leaf && std::find(n.tabs.begin(), n.tabs.end(), tab) != n.tabs.end()) return i;
  }
  return std::nullopt;
}

bool Dock::contains(EditorTab tab) const {
  if (leaf_of(tab)) return true;
  for (const auto& w : floating_)
    if (std::find(w.tabs.begin(), w.tabs.end(), tab) != w.tabs.end()) return true;
  return false;
}

// Expects a valid leaf id. The sibling's contents are moved into the parent's slot, so the
// grandparent's link and root_ need no change, but the sibling's id does. With leaves 0 and 1
// under split 2, removing 1 leaves the old leaf 0 at id 2, and slots 0 and 1 Empty.
void Dock::remove_leaf(NodeId leaf) {
  DockNode& n = nodes_[leaf];
  const NodeId parent = n.parent;
  n = DockNode{};
  if (focused_ == leaf) focused_ = kNoNode;
  // This was the last leaf: the tree is now empty and layout gives no rectangles.
  if (parent == kNoNode) {
    root_ = kNoNode;
    return;
  }
  // The sibling takes the parent split's place.
  DockNode& p = nodes_[parent];
  const NodeId sibling = p.first == leaf ? p.second : p.first;
  DockNode moved = std::move(nodes_[sibling]);
  nodes_[sibling] = DockNode{};
  // Must be read before the next assignment overwrites the parent split.
  moved.parent = p.parent;
  nodes_[parent] = std::move(moved);
  DockNode& now = nodes_[parent];
  // A sibling that is itself a split has children that still name its old id as their parent.
  if (now.kind == DockNode::Kind::Split) {
    nodes_[now.first].parent = parent;
    nodes_[now.second].parent = parent;
  }
  if (focused_ == sibling) focused_ = parent;
}

void Dock::close(EditorTab tab) {
  if (auto leaf = leaf_of(tab)) {
    DockNode& n = nodes_[*leaf];
    const auto it = std::find(n.tabs.begin(), n.tabs.end(), tab);
    const auto index = static_cast<std::size_t>(it - n.tabs.begin());
    n.tabs.erase(it);
    if (n.tabs.empty()) {
      remove_leaf(*leaf);
    } else if (n.active > index || n.active >= n.tabs.size()) {
      // Keeps the same tab showing when one before it goes: with three tabs and index 2 active,
      // closing index 0 gives 1. Closing index 2 itself also gives 1, the new last tab. Closing an
      // active middle tab leaves the index alone, so the following tab shows.
      n.active = n.active > 0 ? n.active - 1 : 0;
    }
    return;
  }
  for (std::size_t w = 0; w < floating_.size(); ++w) {
    auto& tabs = floating_[w].tabs;
    const auto it = std::find(tabs.begin(), tabs.end(), tab);
    if (it == tabs.end()) continue;
    const auto index = static_cast<std::size_t>(it - tabs.begin());
    tabs.erase(it);
    if (tabs.empty()) {
      floating_.erase(floating_.begin() + static_cast<std::ptrdiff_t>(w));
    } else if (floating_[w].active > index || floating_[w].active >= tabs.size()) {
      floating_[w].active = floating_[w].active > 0 ? floating_[w].active - 1 : 0;
    }
    return;
  }
}

void Dock::close_leaf(NodeId leaf) {
  if (leaf < nodes_.size() && nodes_[leaf].kind == DockNode::Kind::Leaf) remove_leaf(leaf);
}

void Dock::close_floating(std::size_t window) {
  if (window < floating_.size()) floating_.erase(floating_.begin() + static_cast<std::ptrdiff_t>(window));
}

void Dock::eject(EditorTab tab) {
  if (!contains(tab)) return;
  // Closed first so that the tab is never in two places. A tab that is already floating also gets
  // a fresh window.
  close(tab);
  FloatingWindow w;
  w.tabs = {tab};
  // Steps each new window away from the corner: with two windows already open it lands at 80 + 48
  // = 128 on both axes.
  w.pos = glm::vec2(80.0f + 24.0f * static_cast<float>(floating_.size()));
  floating_.push_back(std::move(w));
}

void Dock::move(EditorTab tab, NodeId leaf, DropZone zone) {
  if (leaf >= nodes_.size() || nodes_[leaf].kind != DockNode::Kind::Leaf || !contains(tab)) return;
  const std::optional<NodeId> from = leaf_of(tab);
  // Joining its own leaf, or splitting a leaf off from its only tab, would change nothing.
  if (from == leaf && (zone == DropZone::Center || nodes_[leaf].tabs.size() == 1)) return;
  // Take the tab out without letting its leaf collapse under the target: a
  // collapsing leaf moves its sibling, so find the target again by its tabs.
  std::vector<EditorTab> target_tabs = nodes_[leaf].tabs;
  close(tab);
  // The tab may come from the target itself, so the list has to match what the target holds after
  // the close.
  std::erase(target_tabs, tab);
  NodeId target = kNoNode;
  // Comparing tab lists identifies the target only while no tab is docked twice.
  for (NodeId i = 0; i < nodes_.size(); ++i) {
    if (nodes_[i].kind == DockNode::Kind::Leaf && nodes_[i].tabs == target_tabs) {
      target = i;
      break;
    }
  }
  if (target == kNoNode) {
    // The target held only this tab: nothing left to dock against.
    if (root_ == kNoNode) {
      *this = Dock({tab});
      return;
    }
    FloatingWindow w;
    w.tabs = {tab};
    floating_.push_back(std::move(w));
    return;
  }
  if (zone == DropZone::Center) {
    nodes_[target].tabs.push_back(tab);
    nodes_[target].active = nodes_[target].tabs.size() - 1;
    focused_ = target;
  } else {
    split(target, zone, 0.5f, {tab});
  }
}

void Dock::layout(const Rect& area, float min_pane, std::vector<LeafRect>& leaves,
                  std::vector<Splitter>& splitters) const {
  leaves.clear();
  splitters.clear();
  if (root_ != kNoNode) layout_node(root_, area, min_pane, leaves, splitters);
}

namespace {
constexpr float kHandle = 4.0f;
}

float fraction_for_pointer(const Rect& extent, bool horizontal, float pointer, float min_pane) {
  const float lo = horizontal ? extent.min.x : extent.min.y;
  const float len = horizontal ? extent.width() : extent.height();
  if (!(len > 0.0f) || !std::isfinite(pointer)) return 0.5f;
  // Capping at half the length keeps the lower bound from passing the upper one, which std::clamp
  // does not allow. With length 400 and min_pane 100, keep is 0.25, so a pointer 40 units in gives
  // 0.25 instead of 0.1. With length 150, both bounds are 0.5.
  const float keep = std::min(min_pane, len / 2.0f) / len;
  return std::clamp((pointer - lo) / len, keep, 1.0f - keep);
}

void Dock::layout_node(NodeId id, const Rect& area, float min_pane, std::vector<LeafRect>& leaves,
                       std::vector<Splitter>& splitters) const {
  const DockNode& n = nodes_[id];
  if (n.kind == DockNode::Kind::Leaf) {
    leaves.push_back({id, area});
    return;
  }
  if (n.kind != DockNode::Kind::Split) return;
  const float len = std::max(n.horizontal ? area.width() : area.height(), 0.0f);
  const float keep = len > 0.0f ? std::min(min_pane, len / 2.0f) / len : 0.5f;
  float f = std::clamp(clamp_fraction(n.fraction), keep, 1.0f - keep);
  // A collapsed leaf above or below keeps only its tab bar (the stored
  // fraction stays for when it opens again).
  auto collapsed = [&](NodeId c) { return nodes_[c].kind == DockNode::Kind::Leaf && nodes_[c].collapsed; };
  // Applies only when exactly one child of a top/bottom split is collapsed; otherwise the stored
  // fraction counts. With height 600 and min_pane 30, a collapsed first child puts the boundary at
  // 0.05, 30 units down.
  if (!n.horizontal && collapsed(n.first) != collapsed(n.second)) f = collapsed(n.first) ? keep : 1.0f - keep;
  Rect a = area, b = area, handle = area;
  if (n.horizontal) {
    // The boundary is rounded to a whole unit and the handle takes half its width from each child.
    // From 0 with length 1001 and f 0.5, 500.5 becomes 501, so the panes end at 499 and start at
    // 503.
    const float x = std::round(area.min.x + len * f);
    a.max.x = x - kHandle / 2;
    b.min.x = x + kHandle / 2;
    handle.min.x = a.max.x;
    handle.max.x = b.min.x;
  } else {
    const float y = std::round(area.min.y + len * f);
    a.max.y = y - kHandle / 2;
    b.min.y = y + kHandle / 2;
    handle.min.y = a.max.y;
    handle.max.y = b.min.y;
  }
  // The whole area goes along with the handle because fraction_for_pointer measures a drag against
  // it. An outer split is listed before the splits inside it.
  splitters.push_back({id, handle, area});
  layout_node(n.first, a, min_pane, leaves, splitters);
  layout_node(n.second, b, min_pane, leaves, splitters);
}

DropZone drop_zone(const Rect& leaf, glm::vec2 p) {
  const float w = leaf.width(), h = leaf.height();
  if (!(w > 0.0f) || !(h > 0.0f)) return DropZone::Center;
  const float fx = (p.x - leaf.min.x) / w, fy = (p.y - leaf.min.y) / h;
  // Left and right are tested first, so they win the corners: (0.1, 0.1) is Left, not Top. The
  // comparisons are strict, so exactly 0.25 or 0.75 does not count as an edge.
  if (fx < 0.25f) return DropZone::Left;
  if (fx > 0.75f) return DropZone::Right;
  if (fy < 0.25f) return DropZone::Top;
  if (fy > 0.75f) return DropZone::Bottom;
  return DropZone::Center;
}

bool viewport_hovered(const Rect& rect, std::optional<glm::vec2> pointer, bool viewport_window_hovered) {
  const glm::vec2 lo = rect.min + glm::vec2(2.0f), hi = rect.max - glm::vec2(2.0f);
  // Written as negated comparisons so that NaN bounds count as empty too. A rectangle 4 units wide
  // shrinks to nothing and is never hovered.
  if (!(lo.x < hi.x) || !(lo.y < hi.y) || !pointer || !viewport_window_hovered) return false;
  return pointer->x >= lo.x && pointer->x <= hi.x && pointer->y >= lo.y && pointer->y <= hi.y;
}

}  // namespace quarn::plugins::editor
