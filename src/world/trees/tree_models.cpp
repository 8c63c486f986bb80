/*
 * Loads the table of tree models and bakes a small picture of each for its distant card. The atlas
 * is read first, because it decides which vertices are foliage and also colours the bake. Each GLB
 * is then merged into one model scaled to unit height, and after the last one all models are drawn
 * and reduced to mips in table order. That order ties everything together: a row's index is also
 * its model slot and its impostor layer, so a failed load must still fill its place.
 */
#include "world/trees/tree_models.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "quarn/core/log.hpp"
#include "quarn/engine/image.hpp"
#include "quarn/engine/scene/gltf.hpp"

namespace quarn::plugins::tree_models {

namespace {

float wrap01(float x) {
  float f = x - std::floor(x);
  return f >= 1.0f ? 0.0f : f;  // -1e-9 wraps to just below 1, which rounds to 1
}

bool finite(glm::vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Appends one mip (r, g, b, a clamped to [0, 1], times 255, truncated).
void append_mip(const ImpostorBuffer& b, std::vector<std::uint8_t>& out) {
  for (std::size_t p = 0; p < std::size_t(b.width) * b.height; ++p) {
    // Four of the five floats are written; the fifth is depth, which only the rasterizer needs.
    for (int c = 0; c < 4; ++c) {
      out.push_back(static_cast<std::uint8_t>(std::clamp(b.pixels[p * 5 + c], 0.0f, 1.0f) * 255.0f));
    }
  }
}

}  // namespace

std::string tree_model_path(const TreeModelEntry& entry) { return fmt::format("{}/{}.glb", kTreeFolder, entry.name); }

// Coordinates repeat outside [0, 1): -0.25 reads the same column as 0.75. The min guards against a
// product that rounds up to the full width. Width and height must be above 0, or the subtraction
// wraps around; the store builds no atlas without that.
std::array<std::uint8_t, 3> RgbImage::texel(glm::vec2 uv) const {
  const auto col = std::min<std::uint32_t>(width - 1, static_cast<std::uint32_t>(wrap01(uv.x) * float(width)));
  const auto row = std::min<std::uint32_t>(height - 1, static_cast<std::uint32_t>(wrap01(uv.y) * float(height)));
  const std::size_t i = (std::size_t(row) * width + col) * 3;
  return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

bool is_foliage(std::array<std::uint8_t, 3> c) {
  const float r = c[0], g = c[1], b = c[2];
  // Green must not be near black, must exceed red by more than 3 %, which rules out greys, and may
  // fall at most 10 % below blue.
  return g >= 31.0f && g > 1.03f * r && g >= 0.9f * b;
}

// The lowest 30 % of the tree stays still, and above that the weight grows with the square: h =
// 0.86 gives 0.8, so 0.64.
float foliage_wind_weight(float h) {
  const float t = std::clamp((std::clamp(h, 0.0f, 1.0f) - 0.3f) / 0.7f, 0.0f, 1.0f);
  return t * t;
}

// Merges every primitive into one vertex and index list, scales it by its height and then classes
// each vertex by its atlas texel. Errors from the reader are passed on unchanged.
core::Result<TreeModel> load_tree_model(std::span<const std::uint8_t> glb, const TreeModelEntry& entry,
                                        const RgbImage* texture) {
  if (glb.size() > kMaxTreeFileBytes) {
    return core::Error::format("{} B, at most {} B for a tree model", glb.size(), kMaxTreeFileBytes);
  }
  // The reader applies these while parsing, so an oversized model is refused there. Images are
  // skipped, as colour comes from the shared atlas.
  engine::scene::GltfLimits limits;
  limits.max_file_bytes = kMaxTreeFileBytes;
  limits.max_vertices = kMaxTreeVertices;
  limits.max_indices = kMaxTreeVertices * 6;
  limits.skip_images = true;
  auto gltf = engine::scene::read_glb(glb, limits);
  if (!gltf) return std::move(gltf).error();
  TreeModel m;
  m.slender = entry.slender;
  m.large = entry.large;
  for (const auto& mesh : gltf->meshes) {
    for (const auto& prim : mesh.primitives) {
      // Indices in a primitive count from its own first vertex; adding the number of vertices
      // already merged moves them into the common list.
      const auto base = static_cast<std::uint32_t>(m.positions.size());
      for (const auto& v : prim.mesh.vertices) {
        m.positions.push_back(v.position);
        m.normals.push_back(v.normal);
        m.uvs.push_back(v.uv0);
      }
      // A primitive without indices uses its vertices in order, so it gets consecutive ones.
      if (prim.mesh.indices.empty()) {
        for (std::uint32_t i = 0; i < prim.mesh.vertices.size(); ++i) m.indices.push_back(base + i);
      } else {
        for (std::uint32_t i : prim.mesh.indices) m.indices.push_back(base + i);
      }
    }
  }
  if (m.positions.empty()) return core::Error("no vertices");
  glm::vec3 lo(std::numeric_limits<float>::max()), hi(std::numeric_limits<float>::lowest());
  for (const glm::vec3& p : m.positions) {
    lo = glm::min(lo, p);
    hi = glm::max(hi, p);
  }
  const float height = hi.y - lo.y;
  // One factor for all axes keeps the proportions. The model is scaled but not moved: y from 1 to
  // 5 becomes 0.25 to 1.25, so later code must subtract min.y. Heights under 0.001 are scaled by
  // 1000 and stay below 1.
  const float s = 1.0f / std::max(height, 0.001f);
  m.min = lo * s;
  m.max = hi * s;
  // A flat, very wide model: finite positions can overflow once scaled.
  if (!finite(m.min) || !finite(m.max) || !finite(m.max - m.min)) {
    return core::Error::format("bounding box not finite at unit height (scale {})", s);
  }
  for (glm::vec3& p : m.positions) p *= s;
  const float scaled_height = m.max.y - m.min.y;
  m.wind_weights.resize(m.positions.size(), 0.0f);
  m.leaf.resize(m.positions.size(), 0.0f);
  for (std::size_t i = 0; i < m.positions.size(); ++i) {
    const bool foliage = !texture || is_foliage(texture->texel(m.uvs[i]));
    // Bark keeps the zeros set by resize: no sway, no leaf factor.
    if (!foliage) continue;
    // Height is measured from the model's own base; a flat model counts as all base and does not
    // sway.
    const float h = scaled_height > 0.0f ? (m.positions[i].y - m.min.y) / scaled_height : 0.0f;
    m.wind_weights[i] = foliage_wind_weight(h);
    m.leaf[i] = entry.slender ? 0.5f : 1.0f;
  }
  return m;
}

// Averages blocks of 2 × 2 pixels. The result's depth stays 0, so it serves for further halving
// and output but not for more drawing.
ImpostorBuffer halve_impostor_buffer(const ImpostorBuffer& in) {
  ImpostorBuffer out;
  out.width = std::max(1u, in.width / 2);
  out.height = std::max(1u, in.height / 2);
  out.pixels.assign(std::size_t(out.width) * out.height * 5, 0.0f);
  if (in.width == 0 || in.height == 0) return out;
  for (std::uint32_t y = 0; y < out.height; ++y) {
    for (std::uint32_t x = 0; x < out.width; ++x) {
      float a = 0.0f;
      glm::vec3 rgb(0.0f);
      for (std::uint32_t dy = 0; dy < 2; ++dy) {
        for (std::uint32_t dx = 0; dx < 2; ++dx) {
          // Clamping matters when a side is already 1: the same pixel is then read twice, and
          // dividing by 4 still gives its own coverage.
          const std::uint32_t sx = std::min(in.width - 1, 2 * x + dx), sy = std::min(in.height - 1, 2 * y + dy);
          const float* p = &in.pixels[(std::size_t(sy) * in.width + sx) * 5];
          a += p[3];
          // Weighting by coverage keeps the black of empty pixels out of the edges of the crown.
          rgb += glm::vec3(p[0], p[1], p[2]) * p[3];
        }
      }
      float* o = &out.pixels[(std::size_t(y) * out.width + x) * 5];
      // A block with no coverage keeps colour 0 and avoids a division by zero.
      if (a > 1e-6f) {
        o[0] = rgb.x / a;
        o[1] = rgb.y / a;
        o[2] = rgb.z / a;
      }
      o[3] = a / 4.0f;
    }
  }
  return out;
}

// Draws the model once, seen along z without perspective, into a square that its bounds fill. A
// tree twice as high as wide is therefore stretched in the picture, and the card's own proportions
// undo that.
ImpostorBuffer rasterize_impostor(const TreeModel& m, const RgbImage* texture) {
  ImpostorBuffer b;
  b.width = b.height = kBakeSize;
  b.pixels.assign(std::size_t(kBakeSize) * kBakeSize * 5, 0.0f);
  for (std::size_t p = 0; p < std::size_t(kBakeSize) * kBakeSize; ++p) {
    // Starts below every finite depth, so the first triangle on a pixel always lands.
    b.pixels[p * 5 + 4] = -std::numeric_limits<float>::infinity();
  }
  // The floors keep the divisions in to_px finite for models with no width or height.
  const float w = std::max({m.max.x - m.min.x, m.max.z - m.min.z, 0.0001f});
  const float h = std::max(m.max.y - m.min.y, 0.0001f);
  const float cx = 0.5f * (m.min.x + m.max.x);
  const float n = float(kBakeSize);
  auto to_px = [&](const glm::vec3& p) {
    // Rows run downwards: the model's top maps to row 0 and its base to kBakeSize.
    return glm::vec2(((p.x - cx) / w + 0.5f) * n, (1.0f - (p.y - m.min.y) / h) * n);
  };
  const glm::vec3 flat = glm::vec3(120.0f, 140.0f, 90.0f) / 255.0f;
  for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
    const std::uint32_t i0 = m.indices[t], i1 = m.indices[t + 1], i2 = m.indices[t + 2];
    // Indices come from the file's data, so a triangle that points past the vertices is skipped
    // before any lookup.
    if (i0 >= m.positions.size() || i1 >= m.positions.size() || i2 >= m.positions.size()) continue;
    const glm::vec2 a = to_px(m.positions[i0]), bb = to_px(m.positions[i1]), c = to_px(m.positions[i2]);
    const float area = (bb.x - a.x) * (c.y - a.y) - (bb.y - a.y) * (c.x - a.x);
    // Written as a negated comparison so that a NaN area is skipped along with the triangles seen
    // edge-on.
    if (!(std::abs(area) >= 1e-9f)) continue;
    // Keeps the box inside the picture. The end values may equal kBakeSize, since the loops stop
    // before them.
    const auto clampi = [&](float v) { return static_cast<int>(std::clamp(v, 0.0f, n)); };
    const int r0 = clampi(std::floor(std::min({a.y, bb.y, c.y}))), r1 = clampi(std::ceil(std::max({a.y, bb.y, c.y})));
    const int c0 = clampi(std::floor(std::min({a.x, bb.x, c.x}))), c1 = clampi(std::ceil(std::max({a.x, bb.x, c.x})));
    for (int row = r0; row < r1; ++row) {
      for (int col = c0; col < c1; ++col) {
        const glm::vec2 p(float(col) + 0.5f, float(row) + 0.5f);
        // Dividing by the signed area makes the weights positive inside for either winding, so
        // triangles facing away are drawn as well.
        const float w0 = ((bb.x - p.x) * (c.y - p.y) - (bb.y - p.y) * (c.x - p.x)) / area;
        const float w1 = ((c.x - p.x) * (a.y - p.y) - (c.y - p.y) * (a.x - p.x)) / area;
        const float w2 = 1.0f - w0 - w1;
        if (w0 < 0.0f || w1 < 0.0f || w2 < 0.0f) continue;
        const float z = w0 * m.positions[i0].z + w1 * m.positions[i1].z + w2 * m.positions[i2].z;
        float* px = &b.pixels[(std::size_t(row) * kBakeSize + std::size_t(col)) * 5];
        // The larger z is nearer to the viewer and wins; on a tie the triangle drawn first stays,
        // and a NaN depth is dropped.
        if (!(px[4] < z)) continue;
        glm::vec3 rgb = flat;
        if (texture && i0 < m.uvs.size() && i1 < m.uvs.size() && i2 < m.uvs.size()) {
          const glm::vec2 uv = w0 * m.uvs[i0] + w1 * m.uvs[i1] + w2 * m.uvs[i2];
          const auto t3 = texture->texel(uv);
          rgb = glm::vec3(t3[0], t3[1], t3[2]) / 255.0f;
        }
        px[0] = rgb.x;
        px[1] = rgb.y;
        px[2] = rgb.z;
        px[3] = 1.0f;
        px[4] = z;
      }
    }
  }
  return b;
}

// Writes layer after layer, each with its mips from largest to smallest. A model without triangles
// still gets a full transparent layer, which keeps the later layers at their index.
std::vector<std::uint8_t> bake_impostors(std::span<const TreeModel> models, const RgbImage* texture) {
  std::vector<std::uint8_t> out;
  out.reserve(models.size() * kImpostorLayerBytes);
  for (const TreeModel& m : models) {
    // Drawn at kBakeSize and then halved down to the card size, which turns the hard 0 or 1
    // coverage into soft edges.
    ImpostorBuffer b = rasterize_impostor(m, texture);
    while (b.width > kImpostorSize) b = halve_impostor_buffer(b);
    append_mip(b, out);
    for (std::uint32_t mip = 1; mip < kImpostorMips; ++mip) {
      // Each mip comes from the float buffer of the one before, so truncation to bytes does not
      // add up.
      b = halve_impostor_buffer(b);
      append_mip(b, out);
    }
  }
  return out;
}

TreeModelStore load_tree_model_store(const ReadAsset& read) {
  TreeModelStore store;
  std::optional<RgbImage> atlas;
  if (auto bytes = read(kTreeAtlasPath)) {
    // An atlas that is missing, undecodable or without pixels is no error: texture stays null, all
    // vertices are foliage and the bake uses its flat colour.
    if (auto img = engine::decode_image(*bytes); img && img->width > 0 && img->height > 0) {
      RgbImage rgb;
      rgb.width = img->width;
      rgb.height = img->height;
      rgb.rgb.reserve(std::size_t(img->width) * img->height * 3);
      for (std::size_t p = 0; p < std::size_t(img->width) * img->height; ++p) {
        // Copies three of every four bytes, leaving alpha out.
        rgb.rgb.insert(rgb.rgb.end(), img->data.begin() + std::ptrdiff_t(p * 4), img->data.begin() + std::ptrdiff_t(p * 4 + 3));
      }
      atlas = std::move(rgb);
    }
  }
  const RgbImage* texture = atlas ? &*atlas : nullptr;
  for (std::size_t i = 0; i < kTreeModelTable.size(); ++i) {
    const TreeModelEntry& e = kTreeModelTable[i];
    const auto index = static_cast<std::uint16_t>(i);
    auto bytes = read(tree_model_path(e));
    // A failed read and a failed parse become the same kind of result, so one branch handles both.
    core::Result<TreeModel> model = bytes ? load_tree_model(*bytes, e, texture) : core::Result<TreeModel>(bytes.error());
    if (model) {
      store.models.push_back(std::move(*model));
    } else {
      core::tagged("tree_models", "ERRORE nel caricare {}", e.name);
      core::log("trees")->warn("modello {}: {}", e.name, model.error().what());
      // Takes the failed model's slot; without it every later index and layer would shift by one.
      TreeModel empty;
      empty.slender = e.slender;
      empty.large = e.large;
      store.models.push_back(std::move(empty));
    }
    // Sorting goes by the table alone, so a failed model is still listed and users must skip its
    // invalid mesh. Among living trees slender is tested before large.
    switch (e.kind) {
      case TreeModelKind::Living:
        (e.slender ? store.slender : e.large ? store.large : store.broadleaf).push_back(index);
        break;
      case TreeModelKind::Dead: (e.large ? store.dead_large : store.dead).push_back(index); break;
      case TreeModelKind::Stump: store.stump = index; break;
    }
  }
  // Needs the finished list, as a layer's number is its model's place in it.
  store.impostor_pixels = bake_impostors(store.models, texture);
  store.impostor_layers = static_cast<std::uint32_t>(store.models.size());
  core::tagged("tree_models", "caricati {} modelli GLB; impostor {}² × {} layer, ~{} KB", kTreeModelTable.size(),
               kImpostorSize, store.impostor_layers, store.impostor_pixels.size() / 1024);
  return store;
}

}  // namespace quarn::plugins::tree_models
