/*
 * Flattens the laid-out UI nodes of a world into one list of quads, ordered back to front. Nodes
 * that can be seen are collected and sorted by stack index; each then adds its fill, gradient,
 * image, border and text in that order, so later quads cover earlier ones. The helpers append to
 * one shared draw list, whose textures and gradients sit in side tables that quads refer to by
 * index. Layout and glyph placement must be up to date beforehand, since their results are only
 * read here.
 */
#include "quarn/engine/ui/draw.hpp"

#include <algorithm>
#include <cmath>

#include "quarn/core/log.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/transform.hpp"
#include "quarn/engine/ui/text.hpp"
#include "quarn/engine/ui/visuals.hpp"

namespace quarn::engine::ui {
namespace {

// Sort key and entity only; the components are looked up again after sorting.
struct Item {
  std::uint32_t stack;
  Entity entity;
};

// Reuses the slot of an image already listed. Slots stay valid while the list is built because
// textures are only appended.
std::uint32_t texture_slot(UiDrawList& out, const Handle<Image>& image) {
  for (std::size_t i = 0; i < out.textures.size(); ++i) {
    if (out.textures[i] == image) return static_cast<std::uint32_t>(i);
  }
  out.textures.push_back(image);
  return static_cast<std::uint32_t>(out.textures.size() - 1);
}

UiQuad base_quad(UiQuadKind kind, const ComputedNode& node) {
  UiQuad q;
  q.kind = kind;
  q.rect = node.rect();
  q.clip = node.clip;
  q.radius = node.border_radius;
  return q;
}

void push_gradient(UiDrawList& out, const ComputedNode& node, const RadialGradient& g) {
  if (g.stops.empty()) return;
  UiGradient grad;
  const PixelRect r = node.rect();
  // A node from (100, 50) to (300, 150) with center 50%, 50% gets its centre at (200, 100) and,
  // from the corner loop below, a radius of about 111.8.
  grad.center = r.min + r.size() * (g.center / 100.0f);
  float far = 0.0f;
  for (glm::vec2 corner : {r.min, r.max, glm::vec2(r.min.x, r.max.y), glm::vec2(r.max.x, r.min.y)}) {
    far = std::max(far, glm::length(corner - grad.center));
  }
  grad.radius = far;
  const std::size_t n = std::min(g.stops.size(), kMaxGradientStops);
  if (g.stops.size() > kMaxGradientStops) {
    core::log("engine::ui")->warn("gradiente con {} tappe: usate le prime {}", g.stops.size(), kMaxGradientStops);
  }
  float last = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    const ColorStop& s = g.stops[i];
    // Positions never go backwards (as in CSS); a missing one spreads evenly.
    float pos = s.position.resolve(far, {0, 0}).value_or(far * static_cast<float>(i) / static_cast<float>(std::max<std::size_t>(n - 1, 1)));
    // With a radius of 100, stops at 0%, 60% and 40% end up at 0, 60 and 60. When none of three
    // stops has a position, they fall at 0, 50 and 100.
    pos = std::max(pos, last);
    last = pos;
    // The finite test comes first because std::clamp would let a NaN through. The clamp keeps the
    // half-way point strictly between the two stops.
    grad.stops.push_back({s.color.linear, pos, std::clamp(std::isfinite(s.hint) ? s.hint : 0.5f, 0.001f, 0.999f)});
  }
  UiQuad q = base_quad(UiQuadKind::Gradient, node);
  // Taken before the push, so it is the index of the gradient appended next.
  q.gradient = static_cast<std::uint32_t>(out.gradients.size());
  out.gradients.push_back(std::move(grad));
  out.quads.push_back(q);
}

void push_patch(UiDrawList& out, const UiQuad& proto, glm::vec2 p0, glm::vec2 p1, glm::vec2 uv0, glm::vec2 uv1,
                glm::vec2 tiles) {
  // Drops the empty slices that a zero border produces. Written as a negation so that NaN
  // coordinates are dropped too.
  if (!(p1.x > p0.x && p1.y > p0.y)) return;
  UiQuad q = proto;
  q.rect = {p0, p1};
  q.uv_min = uv0;
  q.uv_max = uv1;
  q.uv_tiles = tiles;
  q.radius = glm::vec4(0.0f);
  out.quads.push_back(q);
}

// Expects an image with non-zero width and height, which the caller checks: the tiled and sliced
// modes divide by them.
void push_image(UiDrawList& out, const ComputedNode& node, const ImageNode& img, const Image& image) {
  UiQuad proto = base_quad(UiQuadKind::Image, node);
  proto.color = img.tint.linear;
  proto.texture = texture_slot(out, img.image);
  const PixelRect r = node.rect();
  const glm::vec2 isize(static_cast<float>(image.width), static_cast<float>(image.height));
  const float scale = 1.0f / node.inverse_scale_factor;  // physical pixels per image pixel at scale 1
  if (img.mode == ImageMode::Stretch) {
    out.quads.push_back(proto);
    return;
  }
  if (img.mode == ImageMode::Tiled) {
    const float tile = scale * std::max(img.tile_scale, 0.001f);
    // How often the image repeats per axis, fractions included: a 100 pixel image at tile scale 1
    // and display scale 2, on a node 300 physical pixels wide, gives 1.5.
    proto.uv_tiles = r.size() / (isize * tile);
    out.quads.push_back(proto);
    return;
  }
  // Nine slices.
  const glm::vec4 b = glm::clamp(img.slicer.border, glm::vec4(0.0f), glm::vec4(isize.x, isize.x, isize.y, isize.y));
  const glm::vec2 logical = node.logical_size();
  float corner = img.slicer.max_corner_scale;
  // Shrinks the corners when opposite borders would overlap: 20 + 20 on a node 30 logical pixels
  // wide gives 0.75. The smaller result of the two axes serves both, so corners keep their
  // proportions.
  if (b.x + b.y > 0.0f) corner = std::min(corner, logical.x / (b.x + b.y));
  if (b.z + b.w > 0.0f) corner = std::min(corner, logical.y / (b.z + b.w));
  corner = std::max(corner, 0.0f) * scale;
  // Four cuts per axis bound the three columns and rows. The screen cuts use the scaled corners,
  // the texture cuts the borders as fractions of the image, so both grids match slice by slice.
  const float xs[4] = {r.min.x, r.min.x + b.x * corner, r.max.x - b.y * corner, r.max.x};
  const float ys[4] = {r.min.y, r.min.y + b.z * corner, r.max.y - b.w * corner, r.max.y};
  const float us[4] = {0.0f, b.x / isize.x, 1.0f - b.y / isize.x, 1.0f};
  const float vs[4] = {0.0f, b.z / isize.y, 1.0f - b.w / isize.y, 1.0f};
  // A side tile keeps the corners' scale, times the sides' stretch value.
  const float side = corner * std::max(img.slicer.sides_scale, 0.001f);
  const float mid_w = isize.x - b.x - b.y, mid_h = isize.y - b.z - b.w;
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) {
      glm::vec2 tiles(1.0f);
      const float dw = xs[i + 1] - xs[i], dh = ys[j + 1] - ys[j];
      // A middle 60 pixels wide at side scale 1, drawn over 150, repeats 2.5 times. Each border is
      // clamped on its own, so together they can leave no middle; the test then keeps a single
      // tile.
      if (j != 1 && i == 1 && mid_w > 0.0f) tiles.x = dw / (mid_w * side);  // top and bottom strips
      if (i != 1 && j == 1 && mid_h > 0.0f) tiles.y = dh / (mid_h * side);  // left and right strips
      push_patch(out, proto, {xs[i], ys[j]}, {xs[i + 1], ys[j + 1]}, {us[i], vs[j]}, {us[i + 1], vs[j + 1]}, tiles);
    }
  }
}

void push_text(UiDrawList& out, const ComputedNode& node, const Text& text, const TextLayoutInfo& info,
               const std::vector<Handle<Image>>& pages) {
  // Glyph positions are relative to the content box, so the left and top border and padding are
  // added (x is left, z is top).
  const glm::vec2 origin = node.position + glm::vec2(node.border.x + node.padding.x, node.border.z + node.padding.z);
  std::vector<std::uint32_t> slots;
  // Maps atlas page numbers to texture slots of this list; the two numberings differ once other
  // images are listed.
  for (const auto& page : pages) slots.push_back(texture_slot(out, page));
  for (const PositionedGlyph& g : info.glyphs) {
    if (g.page >= pages.size()) continue;
    UiQuad q;
    q.kind = UiQuadKind::Glyph;
    q.rect = {origin + g.position, origin + g.position + g.size};
    q.clip = node.clip;
    // The colour is read here and not stored with the glyphs, so a new colour needs no new
    // placement.
    q.color = text.color.linear;
    q.texture = slots[g.page];
    q.uv_min = g.uv_min;
    q.uv_max = g.uv_max;
    out.quads.push_back(q);
  }
}

}  // namespace

UiDrawList build_ui_draw_list(World& world) {
  std::vector<Item> items;
  for (auto [e, node, vis] : world.query<Entity, ComputedNode, Opt<InheritedVisibility>>()) {
    // A node without InheritedVisibility counts as visible.
    if (!node.displayed || (vis && !vis->visible) || node.size.x <= 0.0f || node.size.y <= 0.0f) continue;
    if (node.clip && node.clip->intersect(node.rect()).empty()) continue;
    items.push_back({node.stack_index, e});
  }
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.stack < b.stack; });
  // Either resource may be absent: images or texts are then left out and the rest is still drawn.
  const auto* images = world.get_resource<Assets<Image>>();
  const auto* pipeline = world.get_resource<TextPipeline>();
  UiDrawList out;
  for (const Item& it : items) {
    const ComputedNode* computed = world.get<ComputedNode>(it.entity);
    if (!computed) continue;
    const ComputedNode& node = *computed;
    if (const auto* bg = world.get<BackgroundColor>(it.entity); bg && bg->color.linear.a > 0.0f) {
      UiQuad q = base_quad(UiQuadKind::Fill, node);
      q.color = bg->color.linear;
      out.quads.push_back(q);
    }
    if (const auto* g = world.get<BackgroundGradient>(it.entity)) push_gradient(out, node, g->gradient);
    if (const auto* img = world.get<ImageNode>(it.entity); img && images) {
      // An image that the assets can't supply is skipped, while the node's other layers are still
      // drawn.
      if (const Image* image = images->get(img->image); image && image->width > 0 && image->height > 0) {
        push_image(out, node, *img, *image);
      }
    }
    if (const auto* bc = world.get<BorderColor>(it.entity);
        bc && bc->color.linear.a > 0.0f && node.border != glm::vec4(0.0f)) {
      UiQuad q = base_quad(UiQuadKind::Border, node);
      q.color = bc->color.linear;
      q.border = node.border;
      out.quads.push_back(q);
    }
    if (const auto* text = world.get<Text>(it.entity); text && pipeline) {
      if (const auto* info = world.get<TextLayoutInfo>(it.entity)) push_text(out, node, *text, *info, pipeline->atlas_pages());
    }
  }
  return out;
}

}  // namespace quarn::engine::ui
