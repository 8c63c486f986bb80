// The colour-grading tables: smooth grades of the display colour, sampled on
// a 17³ lattice and written as ".cube" text (red fastest, then green, then blue).
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "quarn/modelgen/models.hpp"

namespace quarn::modelgen {

namespace {

float luma(glm::vec3 c) { return glm::dot(c, glm::vec3(0.2126f, 0.7152f, 0.0722f)); }

glm::vec3 saturated(glm::vec3 c, float k) { return glm::mix(glm::vec3(luma(c)), c, k); }

// Steeper mid-tones with black and white kept: a share k of a smoothstep curve.
glm::vec3 contrasted(glm::vec3 c, float k) {
  const glm::vec3 s = c * c * (3.0f - 2.0f * c);
  return glm::mix(c, s, k);
}

}  // namespace

const std::vector<GradingTable>& grading_tables() {
  static const std::vector<GradingTable> tables = {
      {GradingLook::Day, "luts/village.cube", "village by day"},
      {GradingLook::Night, "luts/village_night.cube", "village by night"},
      {GradingLook::Space, "luts/space.cube", "planet from space"},
  };
  return tables;
}

glm::vec3 grade(GradingLook look, glm::vec3 c) {
  c = glm::clamp(c, 0.0f, 1.0f);
  switch (look) {
    case GradingLook::Day:
      // A little more contrast and colour, the light warmer the brighter it is.
      c = saturated(contrasted(c, 0.15f), 1.12f);
      c *= glm::mix(glm::vec3(1.0f), glm::vec3(1.04f, 1.0f, 0.94f), luma(c));
      break;
    case GradingLook::Night:
      // Moonlight: paler colours shifted to blue, the blacks lifted a touch.
      c = saturated(c, 0.6f) * glm::vec3(0.86f, 0.96f, 1.16f);
      c = c * 0.97f + glm::vec3(0.004f, 0.006f, 0.012f);
      break;
    case GradingLook::Space:
      // Crisp and slightly cool; black space stays black.
      c = saturated(contrasted(c, 0.25f), 1.08f) * glm::vec3(0.98f, 1.0f, 1.04f);
      break;
  }
  return glm::clamp(c, 0.0f, 1.0f);
}

std::string grading_cube(const GradingTable& table) {
  const int n = kGradingTableSize;
  std::string out = fmt::format("TITLE \"{}\"\n# quarn-modelgen\nLUT_3D_SIZE {}\n", table.title, n);
  out.reserve(out.size() + std::size_t(n) * n * n * 27);
  for (int b = 0; b < n; ++b) {
    for (int g = 0; g < n; ++g) {
      for (int r = 0; r < n; ++r) {
        const glm::vec3 c = grade(table.look, glm::vec3(float(r), float(g), float(b)) / float(n - 1));
        fmt::format_to(std::back_inserter(out), "{:.6f} {:.6f} {:.6f}\n", c.r, c.g, c.b);
      }
    }
  }
  return out;
}

}  // namespace quarn::modelgen
