#pragma once
// The editor's docked layout as a pure tree: splits with a fraction, leaves of
// tabs with one active tab, floating windows and the focused leaf. Drawing is
// in dock_view; every operation here is tested without a GUI.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <glm/vec2.hpp>

namespace quarn::plugins::editor {

enum class EditorTab : std::uint8_t { Viewport, Hierarchy, Inspector, Models, Gallery, World };
std::string_view tab_title(EditorTab tab);

struct Rect {
  glm::vec2 min{0.0f};
  glm::vec2 max{0.0f};
  float width() const { return max.x - min.x; }
  float height() const { return max.y - min.y; }
  bool operator==(const Rect&) const = default;
};

// Where a dragged tab lands on a leaf.
enum class DropZone : std::uint8_t { Center, Left, Right, Top, Bottom };

using NodeId = std::size_t;
inline constexpr NodeId kNoNode = static_cast<NodeId>(-1);

struct DockNode {
  enum class Kind : std::uint8_t { Empty, Split, Leaf };
  Kind kind = Kind::Empty;
  // Split: `horizontal` is left/right; `fraction` is the first child's share.
  bool horizontal = true;
  float fraction = 0.5f;
  NodeId first = kNoNode, second = kNoNode;
  NodeId parent = kNoNode;
  // Leaf.
  std::vector<EditorTab> tabs;
  std::size_t active = 0;
  // Only the tab bar shows; in a top/bottom split the leaf shrinks to it.
  bool collapsed = false;
};

struct FloatingWindow {
  std::vector<EditorTab> tabs;
  std::size_t active = 0;
  bool collapsed = false;
  glm::vec2 pos{80.0f};
  glm::vec2 size{360.0f, 280.0f};
};

// Stores a split fraction: NaN becomes one half, everything else is kept in [0, 1].
float clamp_fraction(float f);

class Dock {
 public:
  explicit Dock(std::vector<EditorTab> tabs);
  // The editor's first layout: Hierarchy | (Viewport / Gallery, Models, World) | Inspector.
  static Dock initial();

  NodeId root() const { return root_; }
  const DockNode& node(NodeId id) const { return nodes_.at(id); }
  const std::vector<DockNode>& nodes() const { return nodes_; }
  const std::vector<FloatingWindow>& floating() const { return floating_; }
  std::vector<FloatingWindow>& floating() { return floating_; }
  NodeId focused() const { return focused_; }

  // Splits leaf `at` with a new leaf of `tabs` on `side` (not Center); the new
  // leaf takes 1 - fraction for Right/Bottom, `fraction`'s complement is the
  // old leaf's share otherwise. Returns the new leaf.
  NodeId split(NodeId at, DropZone side, float fraction, std::vector<EditorTab> tabs);
  void set_fraction(NodeId split, float f);
  void set_active(NodeId leaf, std::size_t index);
  void set_collapsed(NodeId leaf, bool collapsed);

  // Where a tab lives.
  std::optional<NodeId> leaf_of(EditorTab tab) const;
  bool contains(EditorTab tab) const;

  // Removes a tab (docked or floating); an empty leaf or window goes with it.
  void close(EditorTab tab);
  // Removes a leaf with all its tabs.
  void close_leaf(NodeId leaf);
  void close_floating(std::size_t window);
  // Moves a tab into a floating window of its own.
  void eject(EditorTab tab);
  // Moves a tab onto a leaf: Center joins its tabs, an edge splits it in half.
  void move(EditorTab tab, NodeId leaf, DropZone zone);

  // Leaf rectangles inside `area`, each pane at least `min_pane` wide and high
  // where the area allows (a collapsed leaf in a top/bottom split exactly
  // `min_pane` high); splitter handles between children.
  struct LeafRect {
    NodeId leaf;
    Rect rect;
  };
  struct Splitter {
    NodeId split;
    Rect rect;    // the handle
    Rect extent;  // the split's whole area
  };
  void layout(const Rect& area, float min_pane, std::vector<LeafRect>& leaves, std::vector<Splitter>& splitters) const;

 private:
  NodeId add(DockNode n);
  void remove_leaf(NodeId leaf);
  void layout_node(NodeId id, const Rect& area, float min_pane, std::vector<LeafRect>& leaves,
                   std::vector<Splitter>& splitters) const;

  std::vector<DockNode> nodes_;
  NodeId root_ = kNoNode;
  std::vector<FloatingWindow> floating_;
  NodeId focused_ = kNoNode;
};

// The fraction for a splitter dragged to `pointer` inside `extent`, keeping
// each side at least `min_pane` (or half the extent when smaller).
float fraction_for_pointer(const Rect& extent, bool horizontal, float pointer, float min_pane);

// The drop zone of a pointer inside a leaf rectangle: the outer quarter of each
// side is that side, the middle is Center.
DropZone drop_zone(const Rect& leaf, glm::vec2 pointer);

// The Viewport tab is hovered when the pointer lies in its rectangle shrunk by
// 2 points (bounds inclusive, the shrunk rectangle not empty) and the window
// under the pointer is the viewport's own.
bool viewport_hovered(const Rect& rect, std::optional<glm::vec2> pointer, bool viewport_window_hovered);

}  // namespace quarn::plugins::editor
