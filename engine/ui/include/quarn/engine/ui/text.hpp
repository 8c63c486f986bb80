#pragma once
// Text on UI nodes: FriBidi splits each paragraph into runs of one direction,
// HarfBuzz shapes them, FreeType rasterises, glyphs live in an atlas image
// that the renderer samples.
//
// `Text` goes on a node (with or without a background, border or button on the
// same entity); the node's content size is the text's, wrapped at the width the
// layout gives it. Lines break at '\n' and, when wrapping, after spaces (a word
// wider than the line breaks between glyphs). Shaping happens when the text's
// content, size, font or the scale change: writing the same string again
// (even through a mutable access) costs a string compare and no re-layout.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <glm/vec2.hpp>

#include "quarn/core/result.hpp"
#include "quarn/engine/asset.hpp"
#include "quarn/engine/image.hpp"
#include "quarn/engine/ui/visuals.hpp"

namespace quarn::engine::ui {

// A font file (TrueType or OpenType) held in memory.
struct Font {
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  static core::Result<Font> from_bytes(std::vector<std::uint8_t> bytes);
};

// The font used by text that names none; the game may replace it.
struct DefaultFont {
  Handle<Font> font;
};

// Where a glyph comes from when the text's own font lacks it (U+26A0 and other
// symbols are missing from many interface fonts). The UI plugin sets DejaVu
// Sans; the game may replace it.
struct FallbackFont {
  Handle<Font> font;
};

// A font and its asset index, for the pipeline (null font: none).
struct FontRef {
  AssetIndex id = 0;
  const Font* font = nullptr;
};

// Where the default and fallback fonts come from until the game sets its own.
inline constexpr const char* kDejaVuSansPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

enum class JustifyText : std::uint8_t { Left, Center, Right };

struct Text {
  std::string value;
  float font_size = 16.0f;  // logical pixels, fractional allowed
  Color color = Color::white();
  JustifyText justify = JustifyText::Left;
  Handle<Font> font;        // none: DefaultFont
  // Line height as a multiple of the font size.
  float line_height = 1.2f;
  bool operator==(const Text&) const = default;
};

// One shaped glyph, positions in physical pixels.
struct ShapedGlyph {
  std::uint32_t glyph = 0;
  std::uint64_t face = 0;   // the face (font and size) it comes from; 0: the text's own
  float advance = 0.0f;
  glm::vec2 offset{0.0f};
  bool space = false;       // a break opportunity follows it
  bool newline = false;     // a forced break (the glyph itself is not drawn)
  std::uint8_t level = 0;   // bidirectional embedding level: odd reads right to left
};

// A text shaped at one physical size: the input of line breaking.
struct ShapedText {
  std::vector<ShapedGlyph> glyphs;
  std::uint64_t face = 0;   // the face (font and size) of the text's own font
  float line_height = 0.0f;
  float ascent = 0.0f;
};

struct TextLine {
  std::uint32_t begin = 0;  // glyph range [begin, end)
  std::uint32_t end = 0;
  float width = 0.0f;       // without trailing spaces
  bool operator==(const TextLine&) const = default;
};

// Breaks shaped text into lines no wider than max_width (none: only at '\n').
std::vector<TextLine> break_lines(const ShapedText& text, std::optional<float> max_width);
// The glyphs of a line in the order they are drawn, left to right: shaped
// text keeps its glyphs in logical order (lines break there), and each line
// is reordered by the glyphs' levels.
std::vector<std::uint32_t> line_visual_order(const ShapedText& text, const TextLine& line);
// Size of the broken text in physical pixels.
glm::vec2 measure_lines(const ShapedText& text, std::span<const TextLine> lines);

// A glyph placed for drawing: its quad relative to the node's content box and
// its texels in the atlas page.
struct PositionedGlyph {
  glm::vec2 position{0.0f};  // top-left of the bitmap, physical pixels
  glm::vec2 size{0.0f};
  glm::vec2 uv_min{0.0f};
  glm::vec2 uv_max{0.0f};
  std::uint32_t page = 0;
};

// Computed on every text node: what was shaped (and from which input, so an
// unchanged rewrite is recognised) and the glyphs of the last layout.
struct TextLayoutInfo {
  std::string shaped_value;
  float shaped_size = 0.0f;       // physical pixels
  float shaped_line_height = 0.0f;
  std::uint64_t shaped_font = 0;  // asset index of the font used
  ShapedText shaped;
  // Written by the layout: the width lines were broken at (physical pixels,
  // none when unbounded) and the lines; glyphs are placed from these.
  std::optional<float> wrap_width;
  std::vector<TextLine> lines;
  glm::vec2 size{0.0f};           // physical size of the broken text
  bool glyphs_stale = true;       // lines changed since the glyphs were placed
  float placed_width = -1.0f;     // content width the glyphs were aligned in
  JustifyText placed_justify = JustifyText::Left;
  std::vector<PositionedGlyph> glyphs;
  std::uint64_t shape_count = 0;  // how often this text was shaped: the layout's sign that it changed
};

// FreeType and HarfBuzz state and the glyph atlas, one per app.
class TextPipeline {
 public:
  TextPipeline();
  ~TextPipeline();
  TextPipeline(TextPipeline&&) noexcept;
  TextPipeline& operator=(TextPipeline&&) noexcept;

  // Shapes `value` with `font` at `size_px` physical pixels per em. Runs of
  // characters the font has no glyph for are shaped with `fallback` (when
  // given and it has them); line metrics stay the font's own.
  core::Result<ShapedText> shape(AssetIndex font_id, const Font& font, std::string_view value, float size_px,
                                 float line_height, FontRef fallback = {});
  // Places the glyphs of broken lines inside a content box of `width`,
  // rasterising new glyphs into the atlas.
  std::vector<PositionedGlyph> place(const ShapedText& text, std::span<const TextLine> lines, float width,
                                     JustifyText justify, Assets<Image>& images);

  // Atlas pages (single-channel coverage images), in page order.
  const std::vector<Handle<Image>>& atlas_pages() const;
  std::size_t cached_glyphs() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarn::engine::ui

namespace quarn::engine {
template <>
struct ComponentRequires<ui::Text> {
  using type = RequiredComponents<ui::TextLayoutInfo>;
};
}  // namespace quarn::engine
