/*
 * Reads the text of a colour table line by line into bytes and wraps the result as a 3D texture.
 * Keyword lines set or check properties, and any other line that is not skipped has to be an
 * entry. Since the size line may stand anywhere, entries are gathered under a fixed cap and their
 * number is compared with the size at the end. The first bad line ends the parse with its number,
 * so a caller gets a complete table or an error.
 */
#include "world/grading/cube_lut.hpp"

#include <charconv>
#include <cmath>

#include "quarn/protocol/text.hpp"

namespace quarn::plugins::grading {

namespace {

using core::Error;

// 128³ entries of 4 bytes, 8,388,608 in all.
constexpr std::size_t kMaxTableBytes = std::size_t(kMaxCubeSize) * kMaxCubeSize * kMaxCubeSize * 4;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The white-space separated words of a line.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    std::size_t j = i;
    while (j < line.size() && !is_space(line[j])) ++j;
    // Trailing white space leaves j equal to i and adds no word. The views point into the line and
    // live as long as its text.
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

std::optional<float> parse_float(std::string_view s) {
  float v = 0.0f;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole word must be used: "0.5x" is refused and not read as 0.5. from_chars ignores the
  // locale, so the decimal point is a dot everywhere.
  if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// The byte nearest to v on 0…255 (halves away from zero); NaN gives 0.
std::uint8_t to_byte(float v) {
  // Written so that NaN fails the first comparison. Infinity becomes 255, and 0.5 gives 127.5,
  // rounded to 128.
  const float c = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
  return std::uint8_t(std::lround(c * 255.0f));
}

}  // namespace

core::Result<CubeLut> parse_cube_lut(std::string_view text) {
  if (text.size() > kMaxCubeBytes) return Error::format("file larger than {} bytes", kMaxCubeBytes);
  CubeLut lut;
  std::size_t line_no = 0;
  std::size_t pos = 0;
  // With <= a last line without a newline is still read. A text that ends in a newline yields one
  // more empty line, which is skipped.
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = protocol::trim_white(text.substr(pos, end - pos));
    pos = end + 1;
    ++line_no;
    if (line.empty() || line.front() == '#' || line.starts_with("TITLE")) continue;
    if (line.starts_with("LUT_3D_SIZE")) {
      std::string_view v = protocol::trim_white(line.substr(11));
      // from_chars takes no leading plus, so one is removed by hand; a second one fails the digit
      // check.
      if (!v.empty() && v.front() == '+') v.remove_prefix(1);
      std::uint64_t n = 0;
      auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      if (v.empty() || ec != std::errc{} || p != v.data() + v.size() || !(v.front() >= '0' && v.front() <= '9')) {
        return Error::format("line {}: bad table size", line_no);
      }
      // Checked while still 64 bits wide, so the narrowing below cannot wrap a huge number into a
      // valid size.
      if (n < kMinCubeSize || n > kMaxCubeSize) {
        return Error::format("line {}: table size {} outside {}…{}", line_no, n, kMinCubeSize, kMaxCubeSize);
      }
      lut.size = std::uint32_t(n);
      continue;
    }
    if (line.starts_with("LUT_3D_INPUT_RANGE")) {
      const auto w = words(line.substr(18));
      const auto lo = w.size() == 2 ? parse_float(w[0]) : std::nullopt;
      const auto hi = w.size() == 2 ? parse_float(w[1]) : std::nullopt;
      // A missing, extra or unreadable bound leaves lo or hi empty and ends in the same error.
      if (!lo || !hi || *lo != 0.0f || *hi != 1.0f) return Error::format("line {}: input range other than 0…1", line_no);
      continue;
    }
    if (line.starts_with("DOMAIN_") || line.starts_with("LUT_1D")) continue;
    const auto w = words(line);
    // Words after the third are ignored.
    if (w.size() < 3) return Error::format("line {}: fewer than three values", line_no);
    // The size may not be known yet, so the largest possible table bounds the memory used.
    if (lut.rgba.size() >= kMaxTableBytes) return Error::format("line {}: more entries than any table holds", line_no);
    for (std::size_t k = 0; k < 3; ++k) {
      const auto v = parse_float(w[k]);
      if (!v) return Error::format("line {}: '{}' is not a number", line_no, w[k]);
      lut.rgba.push_back(to_byte(*v));
    }
    lut.rgba.push_back(255);
  }
  // The size is still 0 when no size line was met.
  if (lut.size < kMinCubeSize) return Error("no table size");
  // A size of 2 wants 8 entries, 32 bytes. Both too few and too many are refused.
  const std::size_t want = std::size_t(lut.size) * lut.size * lut.size * 4;
  if (lut.rgba.size() != want) {
    return Error::format("{} entries for a table of {}³", lut.rgba.size() / 4, lut.size);
  }
  return lut;
}

engine::Image cube_lut_image(const CubeLut& lut) {
  engine::Image img;
  img.width = img.height = img.depth_or_layers = lut.size;
  img.dimension = engine::ImageDimension::D3;
  img.format = engine::TextureFormat::Rgba8Unorm;
  // The bytes keep the file's order, red fastest.
  img.data = lut.rgba;
  img.sampler = engine::SamplerDescriptor::linear();
  img.sampler.mipmap_filter = engine::FilterMode::Nearest;
  img.keep_cpu_copy = false;
  return img;
}

}  // namespace quarn::plugins::grading
