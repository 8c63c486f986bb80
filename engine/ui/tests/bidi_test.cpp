#include "quarn/engine/ui/bidi.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "quarn/core/file_io.hpp"
#include "quarn/core/utf8.hpp"
#include "quarn/engine/ui/text.hpp"

namespace quarn::engine::ui {
namespace {

// The characters (as UTF-8 pieces) of a text.
std::vector<std::string> characters(std::string_view s) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t len = core::utf8_scan(s, i).len;
    out.emplace_back(s.substr(i, len));
    i += len;
  }
  return out;
}

struct MixedCase {
  const char* logical;
  const char* visual;  // left to right on screen
};

// Mixed texts as they are stored and as they read on screen. A left-to-right
// word or number inside right-to-left text keeps its order; so does a number
// after right-to-left letters in left-to-right text.
const std::vector<MixedCase> kMixed{
    {"plain ABC 123", "plain ABC 123"},
    {"אבג", "גבא"},
    {"אבג ABC def 123", "ABC def 123 גבא"},
    {"abc אבג 123 def", "abc 123 גבא def"},
    {"שלום 123!", "!123 םולש"},
    {"(אבג)", ")גבא("},  // the brackets' glyphs are mirrored by HarfBuzz in a right-to-left run
    {"1\u200E2\u200E3", "1\u200E2\u200E3"},  // left-to-right marks keep digits in order
    // What a right-to-left mark between digits does: "123" reads "321". The
    // server-text cleaner drops these marks (core::shown_text).
    {"1\u200F2\u200F3", "3\u200F2\u200F1"},
};

TEST(Bidi, RunsOfOneLevelReadInTheirOwnDirection) {
  for (const MixedCase& c : kMixed) {
    const std::vector<BidiRun> runs = bidi_runs(c.logical);
    std::vector<std::string> chars;
    std::vector<std::uint8_t> levels;
    for (const BidiRun& r : runs) {
      for (std::string& ch : characters(std::string_view(c.logical).substr(r.begin, r.end - r.begin))) {
        chars.push_back(std::move(ch));
        levels.push_back(r.level);
      }
    }
    std::string shown;
    for (std::uint32_t i : visual_order(levels)) shown += chars[i];
    EXPECT_EQ(shown, c.visual) << c.logical;
  }
  // Left-to-right text is one run of level 0, without FriBidi.
  EXPECT_EQ(bidi_runs("Ciao, mondo"), (std::vector<BidiRun>{{0, 11, 0}}));
  EXPECT_TRUE(bidi_runs("").empty());
  // Invalid UTF-8 in right-to-left text: runs still cover the paragraph.
  const std::string broken = "\xD7\x90\xFF" "ab";
  const auto runs = bidi_runs(broken);
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs.front().begin, 0u);
  EXPECT_EQ(runs.back().end, broken.size());
}

// Through the text pipeline with a real font: the glyphs of each line come
// out in the order of the table's visual texts.
TEST(Bidi, ShapedMixedTextIsDrawnInReadingOrder) {
  auto bytes = core::read_file(kDejaVuSansPath);
  ASSERT_TRUE(bytes) << "fonts-dejavu-core is needed";
  auto font = Font::from_bytes(std::move(*bytes));
  ASSERT_TRUE(font);
  TextPipeline pipeline;
  auto glyphs_drawn = [&](std::string_view text) {
    std::vector<std::uint32_t> out;
    auto shaped = pipeline.shape(1, *font, text, 20.0f, 1.2f);
    EXPECT_TRUE(shaped) << text;
    if (!shaped) return out;
    for (const TextLine& line : break_lines(*shaped, std::nullopt)) {
      for (std::uint32_t i : line_visual_order(*shaped, line)) out.push_back(shaped->glyphs[i].glyph);
    }
    return out;
  };
  auto glyph_of = [&](const std::string& ch) {
    const auto g = glyphs_drawn(ch);
    return g.empty() ? 0u : g.front();
  };
  for (const MixedCase& c : kMixed) {
    if (std::string_view(c.logical).find('(') != std::string_view::npos) continue;  // mirrored glyphs
    if (std::string_view(c.logical).find("\u200F") != std::string_view::npos ||
        std::string_view(c.logical).find("\u200E") != std::string_view::npos) {
      continue;  // the marks have no glyph of their own
    }
    std::vector<std::uint32_t> expected;
    for (const std::string& ch : characters(c.visual)) expected.push_back(glyph_of(ch));
    EXPECT_EQ(glyphs_drawn(c.logical), expected) << c.logical;
  }

  // "ABC def 123" inside Arabic reads left to right, as it does alone, and
  // the Arabic word stands to its right (it begins the right-to-left line).
  const std::vector<std::uint32_t> latin = glyphs_drawn("arabic ABC def 123");
  const std::vector<std::uint32_t> mixed = glyphs_drawn("عربي arabic ABC def 123");
  ASSERT_GT(mixed.size(), latin.size());
  EXPECT_TRUE(std::equal(latin.begin(), latin.end(), mixed.begin())) << "the Latin words open the line, in order";
  std::vector<std::uint32_t> mirrored(latin.rbegin(), latin.rend());
  EXPECT_EQ(std::search(mixed.begin(), mixed.end(), mirrored.begin(), mirrored.end()), mixed.end());
}

}  // namespace
}  // namespace quarn::engine::ui
