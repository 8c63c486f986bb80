// The flexbox subset: flex containers (row or column) on one line or wrapped
// onto several (lines packed from the cross start), border-box
// sizing, percentages, min/max, grow and shrink, gaps, justify and align,
// relative and absolute positioning, display none, overflow clipping and
// vertical scrolling, and stacking order.
//
// The tree is copied out of the world into a flat array, measured and placed
// in logical pixels, then written back as whole physical pixels. A flex
// container's items are measured and placed here; the steps between (lines,
// flexible lengths, cross sizes, justifying and aligning) are in flex.cpp.
//
// With a memo the flat array of each tree is kept from one run to the next.
// A node whose subtree did not change since (the same nodes, styles and
// shaped texts) keeps its measurements, and its last placement when it is
// placed in the same box again: only the path from a change up to the root is
// measured and placed again.

#include "quarn/engine/ui/layout.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "quarn/engine/query.hpp"
#include "quarn/engine/ui/node.hpp"
#include "quarn/engine/ui/text.hpp"

#include "flex.hpp"

namespace quarn::engine::ui {
namespace {

using flex::clampf;
using flex::OptF;
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Edges {
  float l = 0, r = 0, t = 0, b = 0;
  float x() const { return l + r; }
  float y() const { return t + b; }
};

// The style resolved against the parent's box (done by the parent).
struct Resolved {
  OptF w, h;
  float min_w = 0, min_h = 0, max_w = kInf, max_h = kInf;
  bool auto_min_w = true, auto_min_h = true;
  Edges margin, padding, border;
};

// A run's inputs besides the subtree: the border box known or available,
// and the parent's box the style's percentages were resolved against.
struct MeasureKey {
  float kw, kh, aw, ah, bw, bh;
  bool operator==(const MeasureKey&) const = default;
};

struct LNode {
  Entity entity;
  const Node* style = nullptr;
  TextLayoutInfo* text = nullptr;
  int parent = -1;
  int end = 0;                // one past the last node of its subtree
  std::vector<int> flow;      // displayed relative children
  std::vector<int> absolute;  // displayed absolute children
  Resolved r;                 // resolved by the parent for the run under way
  // What `r` was resolved against (see `enc`), where its style has percentages of it (else 0).
  float basis_w = 0.0f, basis_h = 0.0f;
  bool percent_w = false, percent_h = false;  // the style has percentages of the parent's width, height
  bool resolved = false;      // `r` is the node's style resolved against the basis above
  Resolved placed_r;          // as resolved when the node was placed: what is written
  glm::vec2 pos{0.0f};        // border box relative to the parent's border box
  glm::vec2 size{0.0f};
  glm::vec2 content{0.0f};    // extent of the children inside the content box
  std::vector<std::pair<MeasureKey, glm::vec2>> cache;
  std::optional<glm::vec2> unbroken;  // the text's size on unbroken lines, physical pixels
  // What this node was last laid out from, to tell whether its subtree changed.
  Node seen_style;
  std::uint64_t seen_shape = 0;
  bool seen_text = false;
  bool kept = false;          // nothing in the subtree changed: `cache` and the placement hold
  bool placed = false;        // the subtree's boxes are those of a placement with `place_key`
  MeasureKey place_key{};
};

// Storage of the runs' item and line lists, one of each per depth of the
// recursion, kept from run to run (a deque: deeper lists never move shallower ones).
struct Scratch {
  std::deque<std::vector<flex::Item>> items;
  std::deque<std::vector<flex::Line>> lines;
};

// A tree's flat array as the memo keeps it.
struct MemoTree {
  UiViewport viewport;
  std::vector<LNode> nodes;
};

// Keys hold "none" as -inf, which no resolved length is.
float enc(OptF v) { return v ? *v : -kInf; }
// Val::resolve with its common cases (pixels, auto) decided here, without a call.
[[gnu::always_inline]] inline OptF len(const Val& v, OptF basis, glm::vec2 vp) {
  if (v.unit == Val::Unit::Px) return v.value;
  if (v.unit == Val::Unit::Auto) return std::nullopt;
  return v.resolve(basis, vp);
}

// `a - d0 - d1`, or none. The result's float is always written: GCC 12 at -O3
// warns (falsely) that passing an empty optional on by value reads its unset float.
OptF minus(OptF a, float d0, float d1) {
  OptF r(0.0f);
  if (a) {
    *r = *a - d0 - d1;
  } else {
    r.reset();
  }
  return r;
}

Edges resolve_edges(const UiRect& rect, OptF basis, glm::vec2 vp) {
  auto f = [&](const Val& v) { return len(v, basis, vp).value_or(0.0f); };
  return {f(rect.left), f(rect.right), f(rect.top), f(rect.bottom)};
}

class Layout {
 public:
  // `nodes`: the tree's array, kept for the next run when `remember`; with
  // `reuse` it holds the last run's, compared with the world to keep what did not change.
  Layout(World& world, const UiViewport& viewport, std::vector<LNode>& nodes, Scratch& scratch, bool remember,
         bool reuse)
      : world_(world), vp_(viewport), nodes_(nodes), scratch_(scratch), remember_(remember),
        old_size_(reuse ? nodes.size() : 0) {
    if (!reuse) nodes_.clear();
  }

  // Builds the flat tree of `root` and its displayed descendants, then marks
  // which subtrees are as they were in the last run.
  int build_tree(Entity root, std::vector<Entity>& hidden) {
    count_ = 0;
    const int top = build(root, world_.get<Node>(root), -1, hidden);
    nodes_.resize(count_);
    for (std::size_t i = nodes_.size(); i-- > 1;) {
      if (!nodes_[i].kept) nodes_[static_cast<std::size_t>(nodes_[i].parent)].kept = false;
    }
    for (LNode& n : nodes_) {
      if (n.kept) continue;
      n.cache.clear();
      n.unbroken.reset();
      n.placed = false;
    }
    return top;
  }

  void lay_out_root(int n) {
    const Node& s = *nodes_[n].style;
    const glm::vec2 vp = vp_.logical_size;
    resolve(n, vp.x, vp.y);
    LNode& node = nodes_[n];
    // A root is sized like an absolutely positioned box in the viewport.
    const Insets in = insets(s, vp.x, vp.y);
    glm::vec2 size = absolute_size(n, in, vp.x, vp.y);
    run(n, size.x, size.y, size.x, size.y, true);
    node.pos = absolute_position(n, in, size, {0, 0}, vp, {}, FlexDirection::Row, JustifyContent::Start,
                                 AlignItems::Start);
  }

  std::vector<LNode>& nodes() { return nodes_; }

 private:
  int build(Entity e, const Node* style, int parent, std::vector<Entity>& hidden) {
    const int i = static_cast<int>(count_++);
    if (static_cast<std::size_t>(i) == nodes_.size()) nodes_.emplace_back();
    const std::size_t ui = static_cast<std::size_t>(i);
    const bool was = ui < old_size_ && nodes_[ui].entity == e;
    const int old_end = nodes_[ui].end;
    const std::size_t old_children = nodes_[ui].flow.size() + nodes_[ui].absolute.size();
    {
      LNode& n = nodes_[ui];
      n.entity = e;
      n.style = style;
      n.text = world_.has<Text>(e) ? world_.get_mut<TextLayoutInfo>(e) : nullptr;
      n.parent = parent;
      n.flow.clear();
      n.absolute.clear();
    }
    for (Entity c : world_.children(e)) {
      const Node* cs = world_.get<Node>(c);
      if (!cs) continue;
      if (cs->display == Display::None) {
        hidden.push_back(c);
        continue;
      }
      const int k = build(c, cs, i, hidden);
      (cs->position_type == PositionType::Absolute ? nodes_[ui].absolute : nodes_[ui].flow).push_back(k);
    }
    LNode& n = nodes_[ui];
    n.end = static_cast<int>(count_);
    const std::uint64_t shape = n.text ? n.text->shape_count : 0;
    const bool same_style = was && n.seen_style == *n.style;
    n.kept = same_style && old_end == n.end && old_children == n.flow.size() + n.absolute.size() &&
             n.seen_text == (n.text != nullptr) && n.seen_shape == shape;
    if (!same_style) {
      const Node& st = *n.style;
      auto pct = [](std::initializer_list<Val> vals) {
        return std::any_of(vals.begin(), vals.end(), [](const Val& v) { return v.unit == Val::Unit::Percent; });
      };
      n.percent_w = pct({st.width, st.min_width, st.max_width, st.margin.left, st.margin.right, st.margin.top,
                         st.margin.bottom, st.padding.left, st.padding.right, st.padding.top, st.padding.bottom,
                         st.border.left, st.border.right, st.border.top, st.border.bottom});
      n.percent_h = pct({st.height, st.min_height, st.max_height});
      n.resolved = false;
    }
    if (remember_ && !n.kept) {
      n.seen_style = *n.style;
      n.seen_text = n.text != nullptr;
      n.seen_shape = shape;
    }
    return i;
  }

  struct Insets {
    OptF l, r, t, b;
  };

  glm::vec2 viewport() const { return vp_.logical_size; }

  void resolve(int n, OptF basis_w, OptF basis_h) {
    const Node& s = *nodes_[n].style;
    const glm::vec2 vp = viewport();
    LNode& node = nodes_[static_cast<std::size_t>(n)];
    Resolved& r = node.r;
    const float bw = node.percent_w ? enc(basis_w) : 0.0f, bh = node.percent_h ? enc(basis_h) : 0.0f;
    if (node.resolved && node.basis_w == bw && node.basis_h == bh) return;
    node.resolved = true;
    node.basis_w = bw;
    node.basis_h = bh;
    r.padding = resolve_edges(s.padding, basis_w, vp);
    r.border = resolve_edges(s.border, basis_w, vp);
    r.margin = resolve_edges(s.margin, basis_w, vp);
    const float pbx = r.padding.x() + r.border.x(), pby = r.padding.y() + r.border.y();
    auto size = [&](const Val& v, OptF basis) { return len(v, basis, vp); };
    const OptF min_w = size(s.min_width, basis_w), min_h = size(s.min_height, basis_h);
    const OptF max_w = size(s.max_width, basis_w), max_h = size(s.max_height, basis_h);
    r.auto_min_w = !min_w;
    r.auto_min_h = !min_h;
    // The border box never gets smaller than its padding and border.
    r.min_w = std::max(min_w.value_or(0.0f), pbx);
    r.min_h = std::max(min_h.value_or(0.0f), pby);
    r.max_w = std::max(max_w.value_or(kInf), r.min_w);
    r.max_h = std::max(max_h.value_or(kInf), r.min_h);
    r.w = size(s.width, basis_w);
    r.h = size(s.height, basis_h);
    if (r.w) r.w = clampf(*r.w, r.min_w, r.max_w);
    if (r.h) r.h = clampf(*r.h, r.min_h, r.max_h);
  }

  Insets insets(const Node& s, OptF basis_w, OptF basis_h) const {
    const glm::vec2 vp = viewport();
    return {len(s.left, basis_w, vp), len(s.right, basis_w, vp), len(s.top, basis_h, vp),
            len(s.bottom, basis_h, vp)};
  }

  // Size of an absolutely positioned box in a containing block of cb_w × cb_h.
  glm::vec2 absolute_size(int n, const Insets& in, float cb_w, float cb_h) {
    const Resolved& r = nodes_[n].r;
    OptF w = r.w, h = r.h;
    if (!w && in.l && in.r) w = clampf(cb_w - *in.l - *in.r - r.margin.x(), r.min_w, r.max_w);
    if (!h && in.t && in.b) h = clampf(cb_h - *in.t - *in.b - r.margin.y(), r.min_h, r.max_h);
    const float avail_w = std::max(0.0f, cb_w - in.l.value_or(0.0f) - in.r.value_or(0.0f) - r.margin.x());
    const float avail_h = std::max(0.0f, cb_h - in.t.value_or(0.0f) - in.b.value_or(0.0f) - r.margin.y());
    if (!w) w = measure(n, std::nullopt, h, avail_w, avail_h).x;
    if (!h) h = measure(n, w, std::nullopt, avail_w, avail_h).y;
    return {*w, *h};
  }

  // Position of an absolute box's border box inside the parent's border box.
  // origin: the padding box's top-left; without insets the box sits where the
  // parent's justify and align would put a lone item in the content box.
  glm::vec2 absolute_position(int n, const Insets& in, glm::vec2 size, glm::vec2 origin, glm::vec2 cb,
                              const Edges& pad, FlexDirection dir, JustifyContent justify, AlignItems align) {
    const Resolved& r = nodes_[n].r;
    const Node& s = *nodes_[n].style;
    auto place = [&](OptF start, OptF end, float extent, float cb_extent, float m0, float m1, bool main,
                     float pad0, float pad1) {
      if (start) return *start + m0;
      if (end) return cb_extent - *end - extent - m1;
      const float inner = cb_extent - pad0 - pad1;
      const float free = inner - extent - m0 - m1;
      float k = 0.0f;
      if (main) {
        if (justify == JustifyContent::End) k = 1.0f;
        if (justify == JustifyContent::Center || justify == JustifyContent::SpaceAround ||
            justify == JustifyContent::SpaceEvenly) k = 0.5f;
      } else {
        const AlignItems a = effective_align(s, align);
        if (a == AlignItems::End) k = 1.0f;
        if (a == AlignItems::Center) k = 0.5f;
      }
      return pad0 + m0 + free * k;
    };
    const bool row = dir == FlexDirection::Row;
    const float x = place(in.l, in.r, size.x, cb.x, r.margin.l, r.margin.r, row, pad.l, pad.r);
    const float y = place(in.t, in.b, size.y, cb.y, r.margin.t, r.margin.b, !row, pad.t, pad.b);
    return origin + glm::vec2(x, y);
  }

  static AlignItems effective_align(const Node& child, AlignItems parent) {
    switch (child.align_self) {
      case AlignSelf::Auto: return parent;
      case AlignSelf::Stretch: return AlignItems::Stretch;
      case AlignSelf::Start: return AlignItems::Start;
      case AlignSelf::End: return AlignItems::End;
      case AlignSelf::Center: return AlignItems::Center;
    }
    return parent;
  }

  MeasureKey key_of(int n, OptF kw, OptF kh, OptF aw, OptF ah) const {
    const LNode& node = nodes_[static_cast<std::size_t>(n)];
    return {enc(kw), enc(kh), enc(aw), enc(ah), node.basis_w, node.basis_h};
  }

  glm::vec2 measure(int n, OptF kw, OptF kh, OptF aw, OptF ah) {
    const MeasureKey key = key_of(n, kw, kh, aw, ah);
    for (const auto& [k, v] : nodes_[n].cache) {
      if (k == key) return v;
    }
    const glm::vec2 v = run(n, kw, kh, aw, ah, false);
    auto& cache = nodes_[n].cache;
    if (cache.size() >= 8) cache.erase(cache.begin());
    cache.emplace_back(key, v);
    return v;
  }

  glm::vec2 measure_text(LNode& node, OptF wrap) {
    const float s = vp_.scale;
    if (!node.text || node.text->shaped.glyphs.empty()) return {0.0f, 0.0f};
    const OptF phys = wrap ? OptF(std::max(0.0f, *wrap) * s + 0.01f) : std::nullopt;
    // The width of the last layout: its lines are kept (reshaping forgets them).
    if (phys && node.text->wrap_width == phys) return node.text->size / s;
    // A line breaks only where its glyphs up to a word's end are wider than
    // the width: at any width no narrower than the unbroken text's widest
    // line, the lines are those of the unbroken text.
    if (!node.unbroken) node.unbroken = measure_lines(node.text->shaped, break_lines(node.text->shaped, std::nullopt));
    if (!phys || node.unbroken->x <= *phys) return *node.unbroken / s;
    const auto lines = break_lines(node.text->shaped, phys);
    return measure_lines(node.text->shaped, lines) / s;
  }

  // A flex container's content box during a run, in main/cross terms where
  // its direction matters; a size not known yet is none.
  struct Frame {
    bool row = true, wrap = false;
    OptF inner_w, inner_h;           // the content box, where the border box is known
    OptF main_inner, cross_inner;
    OptF avail_main, avail_cross;    // the room the content box has
    float gap = 0.0f, cross_gap = 0.0f;
  };

  // Lays out node n with its border box known (kw/kh) or to be found within
  // the available space (aw/ah, border box); places children when `place`.
  glm::vec2 run(int n, OptF kw, OptF kh, OptF aw, OptF ah, bool place) {
    LNode& node = nodes_[n];
    if (place) {
      const MeasureKey key = key_of(n, kw, kh, aw, ah);
      if (node.kept && node.placed && node.place_key == key) return keep_placement(n);
      node.placed = true;
      node.place_key = key;
      node.placed_r = node.r;
    }
    const Node& s = *node.style;
    const Resolved r = node.r;
    const float pbx = r.padding.x() + r.border.x(), pby = r.padding.y() + r.border.y();
    const OptF w = kw ? kw : r.w;
    const OptF h = kh ? kh : r.h;
    if (node.flow.empty() && node.text) return run_text(n, w, h, aw, place);

    Frame f;
    f.row = s.flex_direction == FlexDirection::Row;
    f.wrap = s.flex_wrap == FlexWrap::Wrap;
    f.inner_w = w ? OptF(std::max(0.0f, *w - pbx)) : std::nullopt;
    f.inner_h = h ? OptF(std::max(0.0f, *h - pby)) : std::nullopt;
    const OptF avail_inner_w = f.inner_w ? f.inner_w : (aw ? OptF(std::max(0.0f, *aw - pbx)) : std::nullopt);
    const OptF avail_inner_h = f.inner_h ? f.inner_h : (ah ? OptF(std::max(0.0f, *ah - pby)) : std::nullopt);
    const glm::vec2 vp = viewport();
    f.gap = (f.row ? len(s.column_gap, f.inner_w, vp) : len(s.row_gap, f.inner_h, vp)).value_or(0.0f);
    f.cross_gap = (f.row ? len(s.row_gap, f.inner_h, vp) : len(s.column_gap, f.inner_w, vp)).value_or(0.0f);
    f.main_inner = f.row ? f.inner_w : f.inner_h;
    f.cross_inner = f.row ? f.inner_h : f.inner_w;
    f.avail_main = f.row ? avail_inner_w : avail_inner_h;
    f.avail_cross = f.row ? avail_inner_h : avail_inner_w;

    const Depth depth(*this);
    std::vector<flex::Item>& items = scratch_.items[depth_ - 1];
    collect_items(n, f, items);
    if (!f.main_inner) {
      f.main_inner = flex::content_main_size(items, f.gap, f.avail_main, f.wrap,
                                             f.row ? r.min_w - pbx : r.min_h - pby,
                                             f.row ? r.max_w - pbx : r.max_h - pby);
    }
    std::vector<flex::Line>& lines = scratch_.lines[depth_ - 1];
    flex::break_into_lines(items, f.gap, *f.main_inner, f.wrap, lines);
    resolve_flexible_lengths(f, items, lines);
    measure_cross(f, items);
    const float lines_cross = flex::line_cross_sizes(items, lines, f.cross_gap);
    if (!f.cross_inner) {
      f.cross_inner = flex::content_cross_size(lines_cross, f.row, s.align_items, f.avail_cross,
                                               f.row ? r.min_h - pby : r.min_w - pbx,
                                               f.row ? r.max_h - pby : r.max_w - pbx);
    }
    flex::stretch_to_lines(items, lines, *f.cross_inner);

    const float W = w ? *w : clampf((f.row ? *f.main_inner : *f.cross_inner) + pbx, r.min_w, r.max_w);
    const float H = h ? *h : clampf((f.row ? *f.cross_inner : *f.main_inner) + pby, r.min_h, r.max_h);
    if (!place) return {W, H};
    node.size = {W, H};
    place_items(n, f, items, lines, W, H);
    set_text_wrap(node, W - pbx);  // text on a node with children is drawn in its content box
    place_absolute(n, W, H);
    return {W, H};
  }

  // A text without children: its lines broken at the width known or available.
  glm::vec2 run_text(int n, OptF w, OptF h, OptF aw, bool place) {
    LNode& node = nodes_[n];
    const Resolved& r = node.r;
    const float pbx = r.padding.x() + r.border.x(), pby = r.padding.y() + r.border.y();
    const OptF wrap = w ? OptF(*w - pbx) : (aw ? OptF(*aw - pbx) : std::nullopt);
    glm::vec2 c = measure_text(node, wrap);
    const float W = w ? *w : clampf(c.x + pbx, r.min_w, r.max_w);
    if (!h && !w && aw && W < c.x + pbx) c = measure_text(node, W - pbx);  // clamped narrower: re-wrap
    const float H = h ? *h : clampf(c.y + pby, r.min_h, r.max_h);
    if (place) {
      node.size = {W, H};
      node.content = glm::vec2(0.0f);  // the slot may have held another node last run
      set_text_wrap(node, W - pbx);
      place_absolute(n, W, H);
    }
    return {W, H};
  }

  // The flow children of n as items: resolved against n's content box, with
  // their flex base sizes (measured where neither the basis nor the style
  // gives one) and hypothetical main sizes.
  void collect_items(int n, const Frame& f, std::vector<flex::Item>& items) {
    const LNode& node = nodes_[n];
    const Node& s = *node.style;
    const glm::vec2 vp = viewport();
    const bool row = f.row;
    items.clear();
    for (int c : node.flow) {
      resolve(c, f.inner_w, f.inner_h);
      const LNode& cn = nodes_[c];
      const Resolved& cr = cn.r;
      flex::Item& it = items.emplace_back();  // filled in place (deeper runs use other lists)
      it.n = c;
      it.m0 = row ? cr.margin.l : cr.margin.t;
      it.m1 = row ? cr.margin.r : cr.margin.b;
      it.c0 = row ? cr.margin.t : cr.margin.l;
      it.c1 = row ? cr.margin.b : cr.margin.r;
      it.min_main = row ? cr.min_w : cr.min_h;
      it.max_main = row ? cr.max_w : cr.max_h;
      it.min_cross = row ? cr.min_h : cr.min_w;
      it.max_cross = row ? cr.max_h : cr.max_w;
      it.grow = cn.style->flex_grow;
      it.shrink = cn.style->flex_shrink;
      it.align = effective_align(*cn.style, s.align_items);
      const OptF own_main = row ? cr.w : cr.h;
      const OptF own_cross = row ? cr.h : cr.w;
      it.own_cross = own_cross.has_value();
      it.cross_known = own_cross;
      // Wrapped items stretch to their line, which is not known yet.
      if (!own_cross && !f.wrap && it.align == AlignItems::Stretch && f.cross_inner) {
        it.cross_known = clampf(*f.cross_inner - it.c0 - it.c1, it.min_cross, it.max_cross);
      }
      const OptF basis = len(cn.style->flex_basis, f.main_inner, vp);
      if (basis) {
        it.base = *basis;
      } else if (own_main) {
        it.base = *own_main;
      } else {
        // Content size: as wide (or tall) as the content wants.
        const OptF cross_avail = minus(f.avail_cross, it.c0, it.c1);
        const glm::vec2 m = row ? measure(c, std::nullopt, it.cross_known, std::nullopt, cross_avail)
                                : measure(c, it.cross_known, std::nullopt, cross_avail, std::nullopt);
        it.base = row ? m.x : m.y;
      }
      it.hyp = clampf(it.base, it.min_main, it.max_main);
    }
  }

  // Flexible lengths, line by line: grow into free space, or shrink down to
  // minimum sizes (an item's automatic minimum is its content's smallest size).
  void resolve_flexible_lengths(const Frame& f, std::vector<flex::Item>& items, const std::vector<flex::Line>& lines) {
    for (auto& it : items) it.main = it.hyp;
    for (const flex::Line& line : lines) {
      const float free = flex::free_space(items, line, f.gap, *f.main_inner);
      if (free > 0.0f) {
        flex::grow_line(items, line, f.gap, *f.main_inner);
      } else if (free < 0.0f) {
        for (std::size_t k = line.begin; k < line.end; ++k) content_minimum(f.row, items[k]);
        flex::shrink_line(items, line, f.gap, *f.main_inner);
      }
    }
  }

  // Raises an item's min main size to its content's smallest (everything
  // wrapped that can wrap, no more than its own size), where its style
  // leaves the minimum automatic and it does not clip.
  void content_minimum(bool row, flex::Item& it) {
    const LNode& cn = nodes_[it.n];
    const bool auto_min = row ? cn.r.auto_min_w : cn.r.auto_min_h;
    if (!auto_min || cn.style->overflow.clips()) return;
    float content_min = min_content(it.n, row, it.cross_known);
    const OptF own_main = row ? cn.r.w : cn.r.h;
    if (own_main) content_min = std::min(content_min, *own_main);
    it.min_main = std::min(std::max(it.min_main, content_min), it.max_main);
  }

  // Each item's cross size at its main size: known, or measured within its limits.
  void measure_cross(const Frame& f, std::vector<flex::Item>& items) {
    for (flex::Item& it : items) {
      if (it.cross_known) {
        it.cross = *it.cross_known;
        continue;
      }
      const OptF cav = minus(f.avail_cross, it.c0, it.c1);
      const glm::vec2 m = f.row ? measure(it.n, it.main, std::nullopt, it.main, cav)
                                : measure(it.n, std::nullopt, it.main, cav, it.main);
      it.cross = clampf(f.row ? m.y : m.x, it.min_cross, it.max_cross);
    }
  }

  // Places n's flow children in its W × H border box: positions along and
  // across the lines, each child laid out in its box, relative insets, and
  // the extent of the content.
  void place_items(int n, const Frame& f, std::vector<flex::Item>& items, const std::vector<flex::Line>& lines,
                   float W, float H) {
    LNode& node = nodes_[n];
    const Node& s = *node.style;
    const Resolved r = node.r;
    const bool row = f.row;
    const float pbx = r.padding.x() + r.border.x(), pby = r.padding.y() + r.border.y();
    const float inner_main = row ? W - pbx : H - pby;
    const float main_start = row ? r.border.l + r.padding.l : r.border.t + r.padding.t;
    const float cross_start = row ? r.border.t + r.padding.t : r.border.l + r.padding.l;
    flex::position_items(items, lines, s.justify_content, inner_main, f.gap, f.cross_gap, main_start, cross_start);
    glm::vec2 extent{0.0f};
    for (const flex::Item& it : items) {
      LNode& cn = nodes_[it.n];
      const glm::vec2 size = row ? glm::vec2(it.main, it.cross) : glm::vec2(it.cross, it.main);
      run(it.n, size.x, size.y, size.x, size.y, true);
      glm::vec2 pos = row ? glm::vec2(it.main_pos, it.cross_pos) : glm::vec2(it.cross_pos, it.main_pos);
      // Relative insets shift the box from where the flow put it.
      const Insets in = insets(*cn.style, f.inner_w.value_or(W - pbx), f.inner_h);
      if (in.l) pos.x += *in.l; else if (in.r) pos.x -= *in.r;
      if (in.t) pos.y += *in.t; else if (in.b) pos.y -= *in.b;
      cn.pos = pos;
      extent = glm::max(extent, pos + size + glm::vec2(cn.r.margin.r, cn.r.margin.b) -
                                    glm::vec2(r.border.l + r.padding.l, r.border.t + r.padding.t));
    }
    node.content = extent;
  }

  // One level of the recursion of `run`, with its item and line lists.
  struct Depth {
    Layout& l;
    explicit Depth(Layout& layout) : l(layout) {
      if (static_cast<std::size_t>(l.depth_) == l.scratch_.items.size()) {
        l.scratch_.items.emplace_back();
        l.scratch_.lines.emplace_back();
      }
      ++l.depth_;
    }
    ~Depth() { --l.depth_; }
    Depth(const Depth&) = delete;
    Depth& operator=(const Depth&) = delete;
  };

  // The subtree of n is placed in the box it was placed in last time and
  // nothing in it changed: its boxes are those of the last placement. Texts
  // are broken at their width again in case a layout without this memo broke
  // them at another.
  glm::vec2 keep_placement(int n) {
    const LNode& top = nodes_[static_cast<std::size_t>(n)];
    for (std::size_t k = static_cast<std::size_t>(n); k < static_cast<std::size_t>(top.end); ++k) {
      LNode& d = nodes_[k];
      if (d.text) set_text_wrap(d, d.size.x - d.placed_r.padding.x() - d.placed_r.border.x());
    }
    return top.size;
  }

  // The smallest main size of a node's content (everything wrapped that can
  // wrap), whatever size its own style asks for.
  float min_content(int n, bool row, OptF cross) {
    Resolved& r = nodes_[n].r;
    const Resolved saved = r;
    (row ? r.w : r.h).reset();
    const glm::vec2 m = row ? run(n, std::nullopt, cross, 0.0f, std::nullopt, false)
                            : run(n, cross, std::nullopt, std::nullopt, std::nullopt, false);
    r = saved;
    return row ? m.x : m.y;
  }

  void place_absolute(int n, float W, float H) {
    LNode& node = nodes_[n];
    if (node.absolute.empty()) return;
    const Resolved r = node.r;
    const Node& s = *node.style;
    const float cb_w = std::max(0.0f, W - r.border.x()), cb_h = std::max(0.0f, H - r.border.y());
    for (int c : node.absolute) {
      resolve(c, cb_w, cb_h);
      const Insets in = insets(*nodes_[c].style, cb_w, cb_h);
      const glm::vec2 size = absolute_size(c, in, cb_w, cb_h);
      run(c, size.x, size.y, size.x, size.y, true);
      nodes_[c].pos = absolute_position(c, in, size, {r.border.l, r.border.t}, {cb_w, cb_h}, r.padding,
                                        s.flex_direction, s.justify_content, s.align_items);
    }
  }

  void set_text_wrap(LNode& node, float content_w) {
    if (!node.text) return;
    TextLayoutInfo& t = *node.text;
    const float wrap = std::max(0.0f, content_w) * vp_.scale + 0.01f;
    if (t.wrap_width == wrap) return;  // broken at this width already, since the last shaping
    auto lines = break_lines(t.shaped, wrap);
    if (t.wrap_width != wrap || lines != t.lines) {
      t.wrap_width = wrap;
      t.size = measure_lines(t.shaped, lines);
      if (lines != t.lines) t.glyphs_stale = true;
      t.lines = std::move(lines);
    }
  }

  World& world_;
  UiViewport vp_;
  std::vector<LNode>& nodes_;
  Scratch& scratch_;
  bool remember_;
  std::size_t old_size_;
  std::size_t count_ = 0;
  int depth_ = 0;
};

struct StackRoot {
  Entity entity;
  std::int32_t global = 0;
  std::int32_t local = 0;
  Tick spawned = 0;
};

struct Writer {
  World& world;
  const UiViewport& vp;
  std::vector<LNode>& nodes;

  static float round_px(float v) { return std::floor(v + 0.5f); }

  void write(int n, glm::vec2 parent_origin, std::optional<PixelRect> clip) {
    LNode& node = nodes[n];
    const float s = vp.scale;
    const glm::vec2 origin = parent_origin + node.pos;
    ComputedNode out;
    const glm::vec2 p0(round_px(origin.x * s), round_px(origin.y * s));
    const glm::vec2 p1(round_px((origin.x + node.size.x) * s), round_px((origin.y + node.size.y) * s));
    out.position = p0;
    out.size = glm::max(p1 - p0, glm::vec2(0.0f));
    const Resolved& r = node.placed_r;
    out.border = glm::vec4(r.border.l, r.border.r, r.border.t, r.border.b) * s;
    out.padding = glm::vec4(r.padding.l, r.padding.r, r.padding.t, r.padding.b) * s;
    out.content_size = node.content * s;
    out.inverse_scale_factor = 1.0f / s;
    out.clip = clip;
    if (const auto* radius = world.get<BorderRadius>(node.entity)) {
      const glm::vec2 logical = node.size;
      const float shorter = std::min(logical.x, logical.y);
      auto f = [&](const Val& v) {
        return std::clamp(v.resolve(shorter, vp.logical_size).value_or(0.0f), 0.0f, shorter / 2.0f) * s;
      };
      out.border_radius = {f(radius->top_left), f(radius->top_right), f(radius->bottom_right), f(radius->bottom_left)};
    }
    const ComputedNode* old = world.get<ComputedNode>(node.entity);
    if (old) out.stack_index = old->stack_index;

    // Children of a clipping node are cut to its padding box; a scrolling node
    // moves them by its (clamped) scroll position.
    std::optional<PixelRect> child_clip = clip;
    const Node& st = *node.style;
    if (st.overflow.clips()) {
      PixelRect own{p0 + glm::vec2(out.border.x, out.border.z), p1 - glm::vec2(out.border.y, out.border.w)};
      if (st.overflow.x == OverflowAxis::Visible) own.min.x = -kInf, own.max.x = kInf;
      if (st.overflow.y == OverflowAxis::Visible) own.min.y = -kInf, own.max.y = kInf;
      child_clip = clip ? clip->intersect(own) : own;
    }
    glm::vec2 child_origin = origin;
    if (st.overflow.y == OverflowAxis::Scroll) {
      const float visible = node.size.y - r.border.y();
      const float total = r.padding.t + node.content.y + r.padding.b;
      const float max_scroll = std::max(0.0f, total - visible);
      float y = 0.0f;
      if (const auto* sp = world.get<ScrollPosition>(node.entity)) y = sp->y;
      const float clamped = std::isnan(y) ? 0.0f : std::clamp(y, 0.0f, max_scroll);
      if (const auto* sp = world.get<ScrollPosition>(node.entity); !sp || sp->y != clamped) {
        world.insert(node.entity, ScrollPosition{sp ? sp->x : 0.0f, clamped});
        old = world.get<ComputedNode>(node.entity);  // an insert may have moved the components
      }
      child_origin.y -= clamped;
    }
    if (!old || !(*old == out)) {
      if (auto* target = world.get_mut<ComputedNode>(node.entity)) *target = out;
    }
    for (int c : node.flow) write(c, child_origin, child_clip);
    for (int c : node.absolute) write(c, child_origin, child_clip);
  }
};

void hide(World& world, Entity e) {
  const auto* old = world.get<ComputedNode>(e);
  if (old && !old->displayed) return;
  ComputedNode out;
  out.displayed = false;
  if (old) out.stack_index = old->stack_index;
  if (auto* c = world.get_mut<ComputedNode>(e)) *c = out;
}

// Draw order: roots (and nodes with GlobalZIndex, lifted out of their trees)
// by global z, then local z, then spawn order; inside a tree depth-first,
// siblings by ZIndex, then child order.
void assign_stack(World& world, const std::vector<Entity>& roots) {
  std::vector<StackRoot> contexts;
  auto spawned = [&](Entity e) {
    const auto t = world.component_ticks<Node>(e);
    return t ? t->added : Tick{0};
  };
  auto z_of = [&](Entity e) {
    const ZIndex* z = world.get<ZIndex>(e);
    return z ? z->value : 0;
  };
  for (Entity r : roots) {
    const GlobalZIndex* g = world.get<GlobalZIndex>(r);
    contexts.push_back({r, g ? g->value : 0, z_of(r), spawned(r)});
  }
  for (auto [e, g] : world.query<Entity, GlobalZIndex, With<Node>, With<Parent>>()) {
    const Parent* p = world.get<Parent>(e);
    if (p && world.has<Node>(p->entity)) contexts.push_back({e, g.value, z_of(e), spawned(e)});
  }
  std::stable_sort(contexts.begin(), contexts.end(), [](const StackRoot& a, const StackRoot& b) {
    if (a.global != b.global) return a.global < b.global;
    if (a.local != b.local) return a.local < b.local;
    if (a.spawned != b.spawned) return a.spawned < b.spawned;
    return a.entity.index < b.entity.index;
  });
  std::uint32_t next = 0;
  std::vector<Entity> kids;
  auto visit = [&](auto& self, Entity e, bool context_root) -> void {
    if (!context_root && world.has<GlobalZIndex>(e)) return;  // drawn with its own context
    if (const auto* c = world.get<ComputedNode>(e); c && c->stack_index != next) {
      if (auto* target = world.get_mut<ComputedNode>(e)) target->stack_index = next;
    }
    ++next;
    kids.clear();
    for (Entity c : world.children(e)) {
      if (world.has<Node>(c)) kids.push_back(c);
    }
    std::vector<Entity> sorted = kids;
    std::stable_sort(sorted.begin(), sorted.end(), [&](Entity a, Entity b) { return z_of(a) < z_of(b); });
    for (Entity c : sorted) self(self, c, false);
  };
  for (const auto& c : contexts) visit(visit, c.entity, true);
}

}  // namespace

PixelRect PixelRect::intersect(const PixelRect& o) const {
  PixelRect r{glm::max(min, o.min), glm::min(max, o.max)};
  r.max = glm::max(r.max, r.min);
  return r;
}

Entity layout_root_of(World& world, Entity e) {
  for (;;) {
    const Parent* p = world.get<Parent>(e);
    if (!p || !world.has<Node>(p->entity)) return e;
    e = p->entity;
  }
}

struct LayoutMemo::Trees {
  std::map<Entity, MemoTree> trees;
  Scratch scratch;
};
LayoutMemo::LayoutMemo() : trees(std::make_unique<Trees>()) {}
LayoutMemo::~LayoutMemo() = default;
LayoutMemo::LayoutMemo(LayoutMemo&&) noexcept = default;
LayoutMemo& LayoutMemo::operator=(LayoutMemo&&) noexcept = default;

void compute_layout(World& world, const UiViewport& viewport, const std::set<Entity>* only, bool restack,
                    LayoutMemo* memo) {
  LayoutMemo::Trees* kept = memo ? memo->trees.get() : nullptr;
  const auto is_root = [&world](Entity e) {
    const Parent* p = world.get<Parent>(e);
    return !p || !world.has<Node>(p->entity);
  };
  std::vector<Entity> roots;
  if (only && !restack) {
    // Only these trees: no walk over every node in the world to find the roots.
    for (Entity e : *only) {
      if (world.has<Node>(e) && is_root(e)) roots.push_back(e);
    }
  } else {
    for (auto [e, node] : world.query<Entity, Node>()) {
      if (is_root(e)) roots.push_back(e);
    }
  }
  std::vector<Entity> hidden;
  for (Entity root : roots) {
    if (only && !only->count(root)) continue;
    if (const Node* style = world.get<Node>(root); style && style->display == Display::None) {
      hidden.push_back(root);
      continue;
    }
    std::vector<LNode> fresh;
    std::optional<Scratch> fresh_scratch;  // a deque allocates as it is made: only without a memo
    if (!kept) fresh_scratch.emplace();
    MemoTree* tree = kept ? &kept->trees[root] : nullptr;
    const bool reuse = tree && tree->viewport == viewport;
    if (tree) tree->viewport = viewport;
    Layout layout(world, viewport, tree ? tree->nodes : fresh, kept ? kept->scratch : *fresh_scratch, tree != nullptr,
                  reuse);
    const int top = layout.build_tree(root, hidden);
    layout.lay_out_root(top);
    Writer writer{world, viewport, layout.nodes()};
    writer.write(top, {0.0f, 0.0f}, std::nullopt);
  }
  if (kept && (!only || restack)) {
    // Every root was found: trees that are no longer roots are forgotten.
    const std::set<Entity> live(roots.begin(), roots.end());
    std::erase_if(kept->trees, [&](const auto& t) { return !live.count(t.first); });
  }
  // Everything under display: none, with its whole subtree.
  std::vector<Entity> all_hidden;
  for (Entity e : hidden) {
    std::vector<Entity> stack{e};
    while (!stack.empty()) {
      const Entity x = stack.back();
      stack.pop_back();
      all_hidden.push_back(x);
      for (Entity c : world.children(x)) {
        if (world.has<Node>(c)) stack.push_back(c);
      }
    }
  }
  for (Entity e : all_hidden) hide(world, e);
  if (restack) assign_stack(world, roots);
}

}  // namespace quarn::engine::ui
