/*
 * Turns a rectangle of crops into one mesh. crop_attempts fixes how many plants are tried and
 * crop_rows how they line up; build_crop_mesh then draws each plant's place, size, tint and turn
 * from scatter_hash, keyed by seed and plant index, asks ground for the height and adds two
 * crossed cards. The random draws keep no state between calls, so they depend on the inputs alone.
 */
#include "world/scatter/crop_mesh.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "world/scatter/crop_kinds.hpp"

namespace quarn::plugins::scatter {

std::uint64_t crop_attempts(float density, float hx, float hz) {
  if (!(hx > 0.0f) || !(hz > 0.0f)) return 0;
  // Area times density: 10 over half extents of 1 and 1 is 10 * 4 = 40. A NaN density becomes 0
  // here, because 0 < NaN is false and std::max keeps its first argument.
  const double n = std::round(std::max(0.0, double(density)) * 4.0 * double(hx) * double(hz));
  if (!(n > 0.0)) return 0;  // also NaN
  return n >= double(kMaxPlants) ? kMaxPlants : static_cast<std::uint64_t>(n);
}

std::uint64_t crop_rows(float row_pitch, float hz) {
  if (!(row_pitch > 0.001f)) return 0;
  // In double and saturated: a tiny pitch from a file must not overflow.
  const double rows = std::floor(2.0 * double(hz) / double(row_pitch));
  if (!(rows >= 1.0)) return 1;
  return rows >= 1e15 ? std::uint64_t(1e15) : static_cast<std::uint64_t>(rows);
}

std::optional<engine::render::MeshData> build_crop_mesh(const core::ScatterRect& p, std::uint64_t seed,
                                                        const GroundAt& ground, float width_factor) {
  const float hx = p.half_extents[0], hz = p.half_extents[1];
  const std::uint64_t n = crop_attempts(p.density, hx, hz);
  if (n == 0) return std::nullopt;
  const std::uint64_t rows = crop_rows(p.row_pitch, hz);
  const float j = std::clamp(std::isfinite(p.jitter) ? p.jitter : 0.0f, 0.0f, 1.0f);
  engine::render::MeshData m;
  m.vertices.reserve(n * 8);
  m.indices.reserve(n * 12);
  for (std::uint64_t i = 0; i < n; ++i) {
    // The draw number k fits in the low byte that i * 256 leaves free, so no two draws of a field
    // share a hash input.
    const std::uint64_t t = (i * 256) ^ seed;
    auto r = [&](std::uint64_t k) { return static_cast<float>(scatter_hash(t ^ k)); };
    const float x = (2.0f * r(1) - 1.0f) * hx;
    float z;
    if (rows > 0) {
      // r rounds to float and can reach 1.0, which would select row == rows; the min keeps it on
      // the last row.
      const auto row = std::min<std::uint64_t>(static_cast<std::uint64_t>(double(r(2)) * double(rows)), rows - 1);
      // With pitch 0.5 and hz 1, row 0 is centred at 0.25 - 1 = -0.75; full jitter moves a plant
      // by up to a quarter of the pitch.
      z = static_cast<float>((double(row) + 0.5) * p.row_pitch - hz + (r(3) - 0.5) * p.row_pitch * 0.5 * j);
    } else {
      z = (2.0f * r(2) - 1.0f) * hz;
    }
    // Rejected attempts aren't replaced, so a field can hold fewer than n plants, or none.
    if (std::abs(x) > hx - 0.05f || std::abs(z) > hz - 0.05f) continue;
    const float y = ground(x, z);
    const glm::vec3 base(x, std::isfinite(y) ? y : 0.0f, z);
    const float h = p.height * (0.78f + 0.44f * r(4));
    const float w = h * width_factor;
    const glm::vec4 color(0.88f + 0.24f * r(6), 0.90f + 0.20f * r(7), 0.86f + 0.28f * r(8), h);
    const float rnd = r(5);
    const float theta = r(9) * 6.2831855f;
    const glm::vec3 d1(std::cos(theta), 0.0f, std::sin(theta)), d2(std::sin(theta), 0.0f, -std::cos(theta));
    const auto b = static_cast<std::uint32_t>(m.vertices.size());
    auto card = [&](glm::vec3 d) {
      const glm::vec3 off[4] = {-0.5f * w * d, 0.5f * w * d, 0.5f * w * d, -0.5f * w * d};
      const glm::vec2 uv[4] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
      for (int k = 0; k < 4; ++k) {
        engine::render::Vertex v;
        const bool top = k >= 2;
        v.position = base + off[k] + glm::vec3(0.0f, top ? h : 0.0f, 0.0f);
        v.normal = glm::vec3(0, 1, 0);
        v.uv0 = uv[k];
        v.uv1 = glm::vec2(rnd, top ? 1.0f : 0.0f);
        v.tangent = glm::vec4(off[k], 0.0f);
        v.color = color;
        m.vertices.push_back(v);
      }
    };
    card(d1);
    card(-d2);  // second card: +d2 first, matching the corner order
    for (std::uint32_t q : {b, b + 4}) m.indices.insert(m.indices.end(), {q, q + 1, q + 2, q, q + 2, q + 3});
  }
  if (m.vertices.empty()) return std::nullopt;
  m.aabb = engine::render::compute_aabb(m.vertices);
  return m;
}

}  // namespace quarn::plugins::scatter
