/*
 * Drives one small ImGui window through whole app updates and checks both directions: the draw
 * data, textures and glyphs that come out, and the clicks and mouse capture that go in. The
 * fixture registers an image as an ImGui texture, keeps its id in the Clicks resource, and adds an
 * Update system that draws the window each frame and counts button presses there. Tests set the
 * cursor or write messages, run an update so that the system sees them, and then read the
 * resources.
 */
#include "quarn/engine/ui/imgui.hpp"

#include <imgui.h>

#include "ui_test_app.hpp"

namespace quarn::engine::ui {
namespace {

struct Clicks {
  int count = 0;
  void* thumbnail = nullptr;
};

class Gui : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::make_ui_app(app);
    // The plugin goes in before the thumbnail is registered, because ImGuiTextures has to exist by
    // then.
    app.add_plugins(ImGuiPlugin{});
    auto image = Image::solid({255, 0, 0, 255});
    thumb = app.world().resource_mut<Assets<Image>>().add(std::move(image));
    app.insert_resource(Clicks{0, app.world().resource_mut<ImGuiTextures>().add(thumb)});
    app.add_systems(Update, [](ResMut<Clicks> clicks) {
      // Position and size are set anew each frame, so the window stays where the tests aim the
      // cursor.
      ImGui::SetNextWindowPos(ImVec2(10, 10));
      ImGui::SetNextWindowSize(ImVec2(200, 150));
      ImGui::Begin("Tools");
      if (ImGui::Button("Reload", ImVec2(100, 30))) ++clicks->count;
      ImGui::Image(clicks.read().thumbnail, ImVec2(32, 32));
      ImGui::End();
    });
  }
  App app;
  Handle<Image> thumb;
};

TEST_F(Gui, DrawListsCarryEachCommandsTexture) {
  app.update();
  // The frame holds shared vertex, index and texture arrays; each command refers to them by
  // position, so every index is checked against its array's size.
  const ImGuiFrame& frame = app.world().resource<ImGuiFrame>();
  ASSERT_FALSE(frame.commands.empty());
  EXPECT_EQ(frame.display_size, glm::vec2(800, 600));
  const auto& textures = app.world().resource<ImGuiTextures>();
  bool font = false, image = false;
  for (const auto& c : frame.commands) {
    ASSERT_LT(c.texture, frame.textures.size());
    font = font || frame.textures[c.texture] == textures.font_atlas();
    image = image || frame.textures[c.texture] == thumb;
    ASSERT_LE(c.first_index + c.index_count, frame.indices.size());
  }
  EXPECT_TRUE(font);
  EXPECT_TRUE(image);
  for (std::uint32_t i : frame.indices) ASSERT_LT(i, frame.vertices.size());
  const Image* atlas = app.world().resource<Assets<Image>>().get(textures.font_atlas());
  ASSERT_NE(atlas, nullptr);
  EXPECT_GT(atlas->width, 0u);
  ASSERT_NE(textures.image(app.world().resource<Clicks>().thumbnail), nullptr);
  EXPECT_EQ(*textures.image(app.world().resource<Clicks>().thumbnail), thumb);
  // An id that was never handed out gives null rather than some other image.
  EXPECT_EQ(textures.image(reinterpret_cast<void*>(std::uintptr_t{999999})), nullptr);
}

TEST_F(Gui, TheFontHasTheToolsSymbolsAndTheDrawnGlyphs) {
  app.update();
  const ImFont* font = ImGui::GetFont();
  ASSERT_NE(font, nullptr);
  EXPECT_FLOAT_EQ(font->FontSize, kImGuiFontSize) << "the interface font, not ImGui's own";
  // The lookup without fallback returns null for a missing character; the plain one would return a
  // substitute glyph and hide the gap.
  for (ImWchar c : {ImWchar(0x2026), ImWchar(0x25CF), ImWchar(0x00B0), ImWchar(0x00B2), ImWchar(0x2212)}) {
    EXPECT_NE(font->FindGlyphNoFallback(c), nullptr) << std::hex << c;
  }
  // The two drawn symbols have ink in the atlas.
  const auto& textures = app.world().resource<ImGuiTextures>();
  const Image* atlas = app.world().resource<Assets<Image>>().get(textures.font_atlas());
  ASSERT_NE(atlas, nullptr);
  for (ImWchar c : {ImWchar(0xE000), ImWchar(0xE001)}) {
    const ImFontGlyph* g = font->FindGlyphNoFallback(c);
    ASSERT_NE(g, nullptr) << std::hex << c;
    int inked = 0;
    // Glyph corners are fractions of the atlas, so they are scaled by its size to get pixel
    // bounds.
    const auto x0 = static_cast<std::uint32_t>(g->U0 * atlas->width), x1 = static_cast<std::uint32_t>(g->U1 * atlas->width);
    const auto y0 = static_cast<std::uint32_t>(g->V0 * atlas->height), y1 = static_cast<std::uint32_t>(g->V1 * atlas->height);
    for (std::uint32_t y = y0; y < y1; ++y) {
      // Pixels are four bytes each with alpha last; a pixel counts as ink when its alpha is over
      // half.
      for (std::uint32_t x = x0; x < x1; ++x) inked += atlas->data[(std::size_t(y) * atlas->width + x) * 4 + 3] > 128;
    }
    EXPECT_GT(inked, 20) << std::hex << c;
    EXPECT_LT(inked, int((x1 - x0) * (y1 - y0))) << "a shape, not a block";
  }
  EXPECT_STREQ(kGlyphSearch, "\xEE\x80\x80");
}

TEST_F(Gui, ClicksReachWidgetsAndCaptureTheMouse) {
  // One frame draws the window first, so that there is something under the cursor to hit.
  app.update();
  // The button sits below the title bar, inside the window's padding.
  testing::set_cursor(app.world(), glm::vec2{40, 50});
  app.update();
  EXPECT_TRUE(app.world().resource<ImGuiCapture>().mouse);
  // Press and release go into separate frames, because an ImGui button reports its click on
  // release, after it has seen the press.
  write_message(app.world(), MouseButtonInput{MouseButton::Left, 0, ButtonState::Pressed, {}});
  app.update();
  write_message(app.world(), MouseButtonInput{MouseButton::Left, 0, ButtonState::Released, {}});
  app.update();
  EXPECT_EQ(app.world().resource<Clicks>().count, 1);
  // The window spans 10 to 210 across and 10 to 160 down, so this point is well outside it.
  testing::set_cursor(app.world(), glm::vec2{600, 500});
  app.update();
  app.update();
  EXPECT_FALSE(app.world().resource<ImGuiCapture>().mouse);
}

}  // namespace
}  // namespace quarn::engine::ui
