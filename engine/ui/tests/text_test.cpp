/*
 * Checks UI text in three stages: breaking shaped glyphs into lines, picking a font per glyph, and
 * laying out text nodes in a running app. The line-breaking test uses made-up glyph widths, so it
 * needs no font. The fallback test drives a TextPipeline by hand in the order shape, break_lines,
 * place, then reads the atlas pixels. The node tests change components or resources in the world,
 * call app.update(), and read back rectangles, TextLayoutInfo or shared counters. The tests with
 * real fonts need the DejaVu files installed.
 */
#include "quarn/engine/ui/text.hpp"

#include <algorithm>

#include "quarn/core/file_io.hpp"
#include "ui_test_app.hpp"

namespace quarn::engine::ui {
namespace {

using testing::Tree;

// Synthetic shaped text: each character is one glyph of advance 10, except
// ' ' (a space of 5) and '\n' (a forced break); "W" is 30 wide.
ShapedText synthetic(std::string_view s) {
  ShapedText t;
  t.line_height = 12;
  for (char c : s) {
    ShapedGlyph g;
    g.advance = c == ' ' ? 5.0f : (c == 'W' ? 30.0f : 10.0f);
    g.space = c == ' ';
    g.newline = c == '\n';
    // The choice above gives a newline 10 like a letter; it is reset to 0 so a forced break adds
    // no width.
    if (g.newline) g.advance = 0;
    t.glyphs.push_back(g);
  }
  return t;
}

// One input with its expected result. No width means only '\n' breaks lines. The ranges are
// half-open and pair up by index with widths, which leave out the spaces at a line's end.
struct BreakCase {
  const char* text;
  std::optional<float> width;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> lines;  // glyph ranges
  std::vector<float> widths;
};

TEST(BreakLines, WrapsAfterSpacesAndBreaksLongWords) {
  // "ab cd" measures 10+10+5+10+10 = 45, so a limit of 44 breaks it after the space: glyphs 0 to
  // 2, then 3 and 4. The first line keeps the space in its range but counts only 20 of width. A
  // newline glyph belongs to no range: in "ab\ncd" glyph 2 lies between {0, 2} and {3, 5}.
  const std::vector<BreakCase> cases{
      {"ab cd", std::nullopt, {{0, 5}}, {45}},
      {"ab cd", 45.0f, {{0, 5}}, {45}},                    // fits exactly
      {"ab cd", 44.0f, {{0, 3}, {3, 5}}, {20, 20}},        // the space hangs at the line end
      {"ab   cd ef", 40.0f, {{0, 5}, {5, 8}, {8, 10}}, {20, 20, 20}},  // space runs stay on the line they end
      {"abcdef", 35.0f, {{0, 3}, {3, 6}}, {30, 30}},       // one word wider than the line
      {"ab\ncd", std::nullopt, {{0, 2}, {3, 5}}, {20, 20}},
      {"ab\n\ncd", 100.0f, {{0, 2}, {3, 3}, {4, 6}}, {20, 0, 20}},
      {"W", 5.0f, {{0, 1}}, {30}},                         // a glyph alone always takes a line
      {"ab ", 100.0f, {{0, 3}}, {20}},
  };
  for (const auto& c : cases) {
    const ShapedText t = synthetic(c.text);
    const auto lines = break_lines(t, c.width);
    // Stops here on a wrong count, since the loop indexes the expected vectors by the actual
    // lines.
    ASSERT_EQ(lines.size(), c.lines.size()) << c.text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].begin, c.lines[i].first) << c.text << " line " << i;
      EXPECT_EQ(lines[i].end, c.lines[i].second) << c.text << " line " << i;
      EXPECT_FLOAT_EQ(lines[i].width, c.widths[i]) << c.text << " line " << i;
    }
    // Empty lines take full height too: "ab\n\ncd" has three lines and measures 36.
    EXPECT_FLOAT_EQ(measure_lines(t, lines).y, 12.0f * static_cast<float>(lines.size()));
  }
  // Empty text yields no line at all, unlike the empty line between two newlines.
  EXPECT_TRUE(break_lines(synthetic(""), 10.0f).empty());
}

// DejaVu Serif has no "⚠" (like the game's own interface font); DejaVu Sans has.
constexpr const char* kSerifPath = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";

// Loads a font for the tests. EXPECT is used because ASSERT cannot return from a function with a
// result; after a failure the code goes on with empty bytes and may return a default Font, so
// callers must check bytes before using it.
Font font_file(const char* path) {
  auto bytes = core::read_file(path);
  EXPECT_TRUE(bytes) << path << " (fonts-dejavu-core) is needed";
  auto font = Font::from_bytes(bytes ? std::move(*bytes) : std::vector<std::uint8_t>{});
  EXPECT_TRUE(font);
  return font ? *font : Font{};
}

// The ink of one placed glyph, row by row.
std::vector<std::uint8_t> ink(const Image& atlas, const PositionedGlyph& g) {
  std::vector<std::uint8_t> out;
  // Scales the UVs to texels of a 1024-wide page with one byte per texel: u = 0.25 is column 256,
  // and a texel sits at row * 1024 + column.
  for (float y = g.uv_min.y * 1024; y < g.uv_max.y * 1024; ++y) {
    for (float x = g.uv_min.x * 1024; x < g.uv_max.x * 1024; ++x) {
      out.push_back(atlas.data[static_cast<std::size_t>(y) * 1024 + static_cast<std::size_t>(x)]);
    }
  }
  return out;
}

TEST(FontFallback, MissingGlyphsComeFromTheFallbackAndTheRestFromTheFont) {
  const Font serif = font_file(kSerifPath), sans = font_file(kDejaVuSansPath);
  ASSERT_TRUE(serif.bytes && sans.bytes);
  TextPipeline pipeline;
  Assets<Image> images(std::make_shared<std::atomic<std::uint64_t>>(1));
  // Only the address of sans is passed, so sans has to outlive the uses of fallback.
  const FontRef fallback{2, &sans};
  struct Case {
    const char* text;
    std::vector<bool> from_fallback;  // per shaped glyph (newlines included)
  };
  // The flags count glyphs, not bytes: U+26A0 takes three bytes in UTF-8 but has one entry.
  const std::vector<Case> cases{
      {"\u26A0", {true}},
      {"\u26A0 Sign-in failed", {true, false, false, false, false, false, false, false, false, false, false, false,
                                 false, false, false, false}},
      {"a\u2715\u2605b", {false, true, true, false}},  // a run of two in the middle
      {"ab\n\u2605", {false, false, false, true}},      // after a forced break
      {"plain", {false, false, false, false, false}},
  };
  for (const auto& c : cases) {
    auto shaped = pipeline.shape(1, serif, c.text, 20.0f, 1.2f, fallback);
    ASSERT_TRUE(shaped) << c.text;
    ASSERT_EQ(shaped->glyphs.size(), c.from_fallback.size()) << c.text;
    for (std::size_t i = 0; i < shaped->glyphs.size(); ++i) {
      const ShapedGlyph& g = shaped->glyphs[i];
      // A newline keeps its entry in from_fallback so the indexes stay aligned, but its glyph and
      // face are not checked.
      if (g.newline) continue;
      // Glyph 0 is the font's missing-glyph box, so any other number means a real glyph was found.
      EXPECT_NE(g.glyph, 0u) << c.text << " glyph " << i;
      EXPECT_EQ(g.face != shaped->face, c.from_fallback[i]) << c.text << " glyph " << i;
    }
  }

  // Drawn: the symbol has ink of its own, not the font's empty box.
  auto without = pipeline.shape(1, serif, "\u26A0", 20.0f, 1.2f);
  auto with = pipeline.shape(1, serif, "\u26A0", 20.0f, 1.2f, fallback);
  ASSERT_TRUE(without && with);
  EXPECT_EQ(without->glyphs.at(0).glyph, 0u);  // what the font alone gives
  const auto lines_without = break_lines(*without, std::nullopt), lines_with = break_lines(*with, std::nullopt);
  const auto box = pipeline.place(*without, lines_without, 100, JustifyText::Left, images);
  const auto symbol = pipeline.place(*with, lines_with, 100, JustifyText::Left, images);
  ASSERT_EQ(box.size(), 1u);
  ASSERT_EQ(symbol.size(), 1u);
  const Image* atlas = images.get(pipeline.atlas_pages().at(symbol[0].page));
  ASSERT_NE(atlas, nullptr);
  const auto symbol_ink = ink(*atlas, symbol[0]);
  // Asks for more than 20 texels above half coverage, so an empty or very faint bitmap fails.
  EXPECT_GT(std::count_if(symbol_ink.begin(), symbol_ink.end(), [](std::uint8_t v) { return v > 128; }), 20);
  EXPECT_NE(symbol_ink, ink(*atlas, box[0]));
}

class TextNodes : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::make_ui_app(app);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without the
    // default font.
    ASSERT_TRUE(app.world().contains_resource<DefaultFont>()) << "DejaVu Sans (fonts-dejavu-core) is needed";
  }
  // Adds a node carrying Text but does not run the app; call app.update() before reading its size
  // or info().
  Entity text_node(std::string value, float size, const std::function<void(Node&)>& style = {}) {
    const Entity e = t.add(style);
    Text text;
    text.value = std::move(value);
    text.font_size = size;
    app.world().insert(e, text);
    return e;
  }
  const TextLayoutInfo& info(Entity e) { return testing::get<TextLayoutInfo>(app.world(), e); }

  // Must stay declared before t, whose initialiser calls app.world(); members are built in
  // declaration order.
  App app;
  Tree t{app.world(), {}};
};

TEST_F(TextNodes, SizeFollowsFontSizeLinesAndWrapWidth) {
  const Entity one = text_node("Connecting", 16);
  const Entity twice = text_node("Connecting", 32);
  const Entity fractional = text_node("Connecting", 11.5f);
  const Entity two_lines = text_node("Connecting\nnow", 16);
  const Entity wrapped = text_node("Build a house near the river", 16, [](Node& n) { n.max_width = px(100); });
  app.update();
  World& w = app.world();
  const auto r1 = testing::logical_rect(w, one), r2 = testing::logical_rect(w, twice);
  EXPECT_GT(r1.w, 60.0f);
  EXPECT_LT(r1.w, 100.0f);
  EXPECT_NEAR(r1.h, 19.2f, 1.0f);  // one line of 1.2 em
  EXPECT_NEAR(r2.w, 2 * r1.w, 2.0f);
  EXPECT_NEAR(testing::logical_rect(w, fractional).w, r1.w * 11.5f / 16.0f, 1.5f);
  EXPECT_NEAR(testing::logical_rect(w, two_lines).h, 2 * 19.2f, 1.0f);
  // The width is that of the longest line, and "now" is shorter than "Connecting".
  EXPECT_NEAR(testing::logical_rect(w, two_lines).w, r1.w, 1.0f);
  const auto rw = testing::logical_rect(w, wrapped);
  EXPECT_LE(rw.w, 100.0f);
  EXPECT_GE(info(wrapped).lines.size(), 3u);
  // The height is checked against the real line count, so the font may wrap to three lines (57.6)
  // or more.
  EXPECT_NEAR(rw.h, 19.2f * static_cast<float>(info(wrapped).lines.size()), 1.0f);
}

TEST_F(TextNodes, GlyphsArePlacedInTheAtlasAndAligned) {
  const Entity left = text_node("Hi", 20, [](Node& n) { n.width = px(200); });
  const Entity right = text_node("Hi", 20, [](Node& n) { n.width = px(200); });
  // Set before the first update, so the first layout already aligns right.
  testing::get_mut<Text>(app.world(), right).justify = JustifyText::Right;
  app.update();
  ASSERT_EQ(info(left).glyphs.size(), 2u);
  ASSERT_EQ(info(right).glyphs.size(), 2u);
  const float shift = info(right).glyphs[0].position.x - info(left).glyphs[0].position.x;
  // Right alignment moves the text by the free space: a text 20 wide in the 200 px node would
  // shift by 180.
  EXPECT_NEAR(shift, 200.0f - info(left).size.x, 1.0f);
  const auto& pages = app.world().resource<TextPipeline>().atlas_pages();
  ASSERT_EQ(pages.size(), 1u);
  const Image* atlas = app.world().resource<Assets<Image>>().get(pages[0]);
  ASSERT_NE(atlas, nullptr);
  EXPECT_EQ(atlas->format, TextureFormat::R8Unorm);
  const PositionedGlyph& g = info(left).glyphs[0];
  int covered = 0;
  for (float y = g.uv_min.y * 1024; y < g.uv_max.y * 1024; ++y) {
    for (float x = g.uv_min.x * 1024; x < g.uv_max.x * 1024; ++x) {
      covered += atlas->data[static_cast<std::size_t>(y) * 1024 + static_cast<std::size_t>(x)] > 128;
    }
  }
  EXPECT_GT(covered, 10);  // "H" has ink
  // The same glyphs at the same size are rasterised once.
  EXPECT_EQ(app.world().resource<TextPipeline>().cached_glyphs(), 2u);
}

TEST_F(TextNodes, RewritingTheSameStringCostsNoShapingOrLayout) {
  const Entity e = text_node("Stop", 12);
  app.update();
  // This is a reference and shows later counts, while layouts and shapes below are copies kept as
  // the baseline.
  const auto& stats = app.world().resource<LayoutStats>();
  const auto layouts = stats.layouts;
  const auto shapes = info(e).shape_count;
  for (int i = 0; i < 3; ++i) {
    testing::get_mut<Text>(app.world(), e).value = "Stop";  // a mutable write of the same text
    app.update();
  }
  EXPECT_EQ(stats.layouts, layouts);
  EXPECT_EQ(info(e).shape_count, shapes);
  // A colour change is drawn, not laid out.
  testing::get_mut<Text>(app.world(), e).color = Color::srgba(1, 0, 0);
  app.update();
  EXPECT_EQ(stats.layouts, layouts);
  testing::get_mut<Text>(app.world(), e).value = "Stop!";
  app.update();
  EXPECT_EQ(stats.layouts, layouts + 1);
  // The baseline predates the rewrites and the colour change, so exactly one more shaping shows
  // that none of those reshaped the text either.
  EXPECT_EQ(info(e).shape_count, shapes + 1);
}

TEST_F(TextNodes, TextBackgroundBorderAndButtonOnOneEntity) {
  const Entity e = text_node("Resume", 12, [](Node& n) {
    n.padding = UiRect{px(7), px(7), px(4), px(4)};
    n.border = UiRect::all(px(1));
  });
  World& w = app.world();
  w.insert(e, Button{});
  w.insert(e, BackgroundColor{Color::srgba(0.88f, 0.79f, 0.62f, 0.95f)});
  w.insert(e, BorderColor{Color::srgba(0.55f, 0.40f, 0.24f, 0.85f)});
  w.insert(e, BorderRadius::all(px(5)));
  app.update();
  const auto r = testing::logical_rect(w, e);
  // The node adds padding and border to the text: 7+7+1+1 = 16 in width, and 4+4+1+1 = 10 in
  // height on a line of 12 * 1.2 = 14.4.
  EXPECT_NEAR(r.w, info(e).size.x + 16.0f, 1.0f);
  EXPECT_NEAR(r.h, 14.4f + 10.0f, 1.0f);
  // Three pixels in from the corner is padding, not text, and still inside the 5 px rounding, so
  // the hover must come from the node's box.
  testing::set_cursor(w, glm::vec2{r.x + 3, r.y + 3});
  app.update();
  EXPECT_EQ(testing::get<Interaction>(w, e), Interaction::Hovered);
}

TEST_F(TextNodes, ScaleChangeReshapesAtThePhysicalSize) {
  const Entity e = text_node("Garden", 10);
  app.update();
  const float w1 = testing::get<ComputedNode>(app.world(), e).size.x;
  // Only the resource changes and Text is left alone, so the scale by itself has to trigger the
  // reshaping: 10 * 2 = 20.
  app.insert_resource(UiScale{2.0f});
  app.update();
  EXPECT_FLOAT_EQ(info(e).shaped_size, 20.0f);
  EXPECT_NEAR(testing::get<ComputedNode>(app.world(), e).size.x, 2 * w1, 2.0f);
}

TEST_F(TextNodes, TextNodesUseTheFallbackFontWhereTheirFontLacksAGlyph) {
  World& w = app.world();
  const Handle<Font> serif = w.resource_mut<Assets<Font>>().add(font_file(kSerifPath));
  const Entity e = text_node("\u26A0 Error", 16);
  // Replaces the font before the first update, so the text is first shaped with the serif font.
  testing::get_mut<Text>(w, e).font = serif;
  app.update();
  const auto& shaped = info(e).shaped;
  ASSERT_FALSE(shaped.glyphs.empty());
  EXPECT_NE(shaped.glyphs[0].glyph, 0u);
  EXPECT_NE(shaped.glyphs[0].face, shaped.face);
  // Index 2 because the symbol and the space come first.
  EXPECT_EQ(shaped.glyphs[2].face, shaped.face);  // "E" is the font's own
  ASSERT_FALSE(info(e).glyphs.empty());
  EXPECT_GT(info(e).glyphs[0].size.x, 0.0f);
}

}  // namespace
}  // namespace quarn::engine::ui
