/*
 * Checks the quads that build_ui_draw_list produces from a laid-out world: their number, order,
 * rectangles, texture coordinates and gradient data. Each test builds nodes, runs one app update
 * so that layout and shaping are done, then builds the list. Quads are addressed by index, so a
 * change in emission order breaks these tests even where the picture stays the same.
 */
#include "quarn/engine/ui/draw.hpp"

#include "ui_test_app.hpp"

namespace quarn::engine::ui {
namespace {

using testing::Tree;

class DrawList : public ::testing::Test {
 protected:
  void SetUp() override { testing::make_ui_app(app); }
  Handle<Image> image(std::uint32_t w, std::uint32_t h) {
    // Opaque white, four bytes per pixel; the size_t widens the product before it is multiplied.
    auto img = Image::from_rgba8(w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 255));
    return app.world().resource_mut<Assets<Image>>().add(std::move(*img));
  }
  std::vector<UiQuad> quads_of_kind(const UiDrawList& list, UiQuadKind kind) {
    std::vector<UiQuad> out;
    for (const auto& q : list.quads) {
      if (q.kind == kind) out.push_back(q);
    }
    return out;
  }
  App app;
  // Declared after `app` because it is built from that app's world.
  Tree t{app.world(), {}};
};

// The 11-pixel borders leave a 26-pixel strip in the 48-pixel skin. A node 200 wide has 200 - 22 =
// 178 pixels between its corners, so the top repeats 178 / 26 times. At UI scale 2 the corners are
// 22, the gap is 400 - 44 = 356 and one tile is 52, giving the same count. A 16-pixel node halves
// into corners of 8.
TEST_F(DrawList, NineSliceKeepsCornersTilesSidesAndStretchesTheCentre) {
  struct Case {
    float w, h, ui_scale;
    float corner;        // drawn corner side, physical pixels
    float top_tiles;     // repeats of the top strip's 26 image pixels
    std::size_t quads;   // a node smaller than both corners shows only them
  };
  // A 48 × 48 skin with 11-pixel borders (the button skin).
  for (const Case& c : {Case{48, 48, 1.0f, 11, 1.0f, 9}, Case{200, 60, 1.0f, 11, 178.0f / 26.0f, 9},
                        Case{16, 16, 1.0f, 8, 1.0f, 4}, Case{200, 60, 2.0f, 22, 356.0f / 52.0f, 9}}) {
    // A separate app for each case, so no UiScale or node carries over from the one before.
    App local;
    testing::make_ui_app(local);
    local.insert_resource(UiScale{c.ui_scale});
    Tree tree{local.world(), {}};
    const Entity e = tree.add([&](Node& n) { n.width = px(c.w); n.height = px(c.h); });
    auto img = Image::from_rgba8(48, 48, std::vector<std::uint8_t>(48 * 48 * 4, 255));
    ImageNode node;
    node.image = local.world().resource_mut<Assets<Image>>().add(std::move(*img));
    node.mode = ImageMode::Sliced;
    node.slicer = TextureSlicer::uniform(11);
    local.world().insert(e, node);
    local.update();
    const UiDrawList list = build_ui_draw_list(local.world());
    ASSERT_EQ(list.quads.size(), c.quads) << c.w;
    const UiQuad& tl = list.quads[0];
    EXPECT_NEAR(tl.rect.size().x, c.corner, 1e-3) << c.w;
    // With only four corner quads, the indices used below would run past the end.
    if (c.quads != 9) continue;
    // The nine quads come row by row: 1 is the top strip, 3 the left strip, 4 the centre and 8 the
    // bottom right corner.
    const UiQuad& top = list.quads[1];
    const UiQuad& centre = list.quads[4];
    const UiQuad& br = list.quads[8];
    EXPECT_NEAR(tl.rect.size().x, c.corner, 1e-3) << c.w;
    EXPECT_NEAR(tl.rect.size().y, c.corner, 1e-3) << c.w;
    EXPECT_NEAR(br.rect.max.x, c.w * c.ui_scale, 1e-3);
    EXPECT_NEAR(top.uv_tiles.x, c.top_tiles, 1e-3) << c.w;
    EXPECT_FLOAT_EQ(top.uv_tiles.y, 1.0f);
    EXPECT_EQ(centre.uv_tiles, glm::vec2(1.0f));  // stretched
    EXPECT_NEAR(centre.uv_min.x, 11.0f / 48.0f, 1e-6);
    // The centre ends where the far border begins: 48 - 11 = 37.
    EXPECT_NEAR(centre.uv_max.y, 37.0f / 48.0f, 1e-6);
    EXPECT_EQ(list.quads[3].uv_tiles.x, 1.0f);  // the left strip tiles vertically
  }
}

TEST_F(DrawList, LayersPerNodeAndStackingOrder) {
  const Entity panel = t.add([](Node& n) { n.width = px(100); n.height = px(50); n.border = UiRect::all(px(2)); n.padding = UiRect::all(px(3)); });
  const Entity hidden = t.add([](Node& n) { n.width = px(10); n.height = px(10); }, 0);
  const Entity above = t.add([](Node& n) { n.position_type = PositionType::Absolute; n.width = px(10); n.height = px(10); });
  World& w = app.world();
  w.insert(panel, BackgroundColor{Color::srgba(1, 0, 0)});
  BackgroundGradient g;
  g.gradient.stops = {{Color::srgba(0, 0, 0, 0), percent(38), 0.5f}, {Color::srgba(0.12f, 0.07f, 0.03f, 0.62f), percent(100), 0.5f}};
  w.insert(panel, g);
  ImageNode img;
  img.image = image(4, 4);
  img.mode = ImageMode::Tiled;
  w.insert(panel, img);
  w.insert(panel, BorderColor{Color::srgba(0, 0, 1)});
  w.insert(panel, BorderRadius::all(px(9)));
  Text text;
  text.value = "Hi";
  w.insert(panel, text);
  w.insert(hidden, BackgroundColor{Color::white()});
  w.insert(hidden, Visibility::Hidden);
  w.insert(above, BackgroundColor{Color::white()});
  app.update();
  const UiDrawList list = build_ui_draw_list(w);
  std::vector<UiQuadKind> kinds;
  for (const auto& q : list.quads) kinds.push_back(q.kind);
  // The panel's own layers run from fill to text, with one glyph quad each for "H" and "i". The
  // last fill belongs to `above`; the hidden node adds none.
  EXPECT_EQ(kinds, (std::vector<UiQuadKind>{UiQuadKind::Fill, UiQuadKind::Gradient, UiQuadKind::Image,
                                             UiQuadKind::Border, UiQuadKind::Glyph, UiQuadKind::Glyph,
                                             UiQuadKind::Fill}));
  EXPECT_EQ(list.quads[0].radius, glm::vec4(9.0f));
  // The image and the glyph atlas page, each once.
  ASSERT_EQ(list.textures.size(), 2u);
  // A quad stores an index into `textures`, so the handle is checked through that table.
  EXPECT_EQ(list.textures[list.quads[2].texture], img.image);
  EXPECT_EQ(list.quads[4].texture, list.quads[5].texture);
  EXPECT_EQ(list.quads[0].texture, kNoTexture);
  EXPECT_EQ(list.quads[3].border, glm::vec4(2.0f));
  EXPECT_EQ(list.quads[2].uv_tiles, glm::vec2(25.0f, 12.5f));  // 4-pixel tiles over 100 × 50
  // Glyphs start inside the border and padding.
  EXPECT_GE(list.quads[4].rect.min.x, 5.0f);
  // The gradient reaches the farthest corner: half the diagonal.
  ASSERT_EQ(list.gradients.size(), 1u);
  EXPECT_EQ(list.gradients[0].center, glm::vec2(50, 25));
  EXPECT_NEAR(list.gradients[0].radius, std::sqrt(50.0f * 50.0f + 25.0f * 25.0f), 1e-3);
  // Percent stops become pixels along the radius: the radius is about 55.9, so 38% lies at about
  // 21.2.
  EXPECT_NEAR(list.gradients[0].stops[0].position, 0.38f * list.gradients[0].radius, 1e-3);
  EXPECT_EQ(list.quads.back().rect, (PixelRect{{0, 0}, {10, 10}}));
}

}  // namespace
}  // namespace quarn::engine::ui
