#pragma once
// ".cube" colour lookup tables: a size line "LUT_3D_SIZE N" and N³ data
// lines of three floats (red fastest, then green, then blue), read into an
// N × N × N RGBA8 table (linear, alpha 255). Title, comment, domain and 1D
// lines are skipped; an input range other than 0…1 is refused rather than
// graded wrongly. Files are capped at 64 MiB and N at 2…128.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/core/result.hpp"
#include "quarn/engine/image.hpp"

namespace quarn::plugins::grading {

inline constexpr std::size_t kMaxCubeBytes = 64u << 20;
inline constexpr std::uint32_t kMinCubeSize = 2;
inline constexpr std::uint32_t kMaxCubeSize = 128;

struct CubeLut {
  std::uint32_t size = 0;
  std::vector<std::uint8_t> rgba;  // size³ × 4 bytes
};

// The table of a file's text, or why it cannot be used.
core::Result<CubeLut> parse_cube_lut(std::string_view text);

// The table as a 3D image for the GPU (no CPU copy kept after upload).
engine::Image cube_lut_image(const CubeLut& lut);

}  // namespace quarn::plugins::grading
