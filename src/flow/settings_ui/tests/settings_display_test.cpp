// The settings screen as it reaches the pixels (ctest runs Display* tests
// under xvfb-run, on lavapipe). QUARN_TEST_SCREENSHOT_DIR keeps the frames.

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "flow/settings_ui/settings_ui_types.hpp"
#include "test_client.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/ui/node.hpp"
#include "quarn/engine/ui/text.hpp"

namespace quarn::game::settings_ui {
namespace {

using namespace std::chrono_literals;
namespace ui = engine::ui;

void store_account(const std::filesystem::path& dir) {
  // ASSERT_TRUE returns from the function without a value, so this helper has to return void.
  ASSERT_TRUE(core::write_file_atomic(dir / "account.json",
                                      std::string_view(R"({"token": "tok-42", "username": "Ada"})"), 0600));
}

// Pixels inside `rect` (physical) within 30 of `rgb` in every channel.
std::size_t pixels_near(const engine::render::Pixels& p, ui::PixelRect rect, int r, int g, int b) {
  std::size_t n = 0;
  // Both ends are cut to the image: a negative start would not survive the cast to unsigned, and
  // an end past the edge would read outside the pixels.
  for (auto y = static_cast<std::uint32_t>(std::max(rect.min.y, 0.0f)); y < std::min<float>(rect.max.y, p.height); ++y) {
    for (auto x = static_cast<std::uint32_t>(std::max(rect.min.x, 0.0f)); x < std::min<float>(rect.max.x, p.width);
         ++x) {
      const std::uint8_t* c = p.at(x, y);
      // The tolerance lets blended glyph edges count: for a red of 163, values from 133 to 193
      // match.
      if (std::abs(c[0] - r) <= 30 && std::abs(c[1] - g) <= 30 && std::abs(c[2] - b) <= 30) ++n;
    }
  }
  return n;
}

// The rectangle is a snapshot of the last layout, so it has to be fetched again after a scroll or
// a page change.
std::optional<ui::PixelRect> box_rect(engine::World& w, input::InputAction action, std::uint8_t slot) {
  for (auto [value, computed] : w.query<BindingValue, ui::ComputedNode>()) {
    if (value.action == action && value.slot == slot) return computed.rect();
  }
  return std::nullopt;
}

TEST(DisplaySettings, TheFourPagesAndABindingBoxBeingCaptured) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  testing::Client c("http://127.0.0.1:1", {"quarn"}, store_account, /*render=*/true);
  auto& renderer = *c.w().resource_mut<engine::render::RenderContext>().renderer;
  const char* keep = std::getenv("QUARN_TEST_SCREENSHOT_DIR");
  auto frame = [&](const std::string& name) {
    // Several updates let a new page, offset or capture pass through layout and drawing before the
    // pixels are read.
    for (int i = 0; i < 4; ++i) c.app.update();
    auto pixels = renderer.read_pixels();
    // EXPECT, not ASSERT, because the lambda returns a value. A failed read is recorded and gives
    // an empty image, in which no pixel can match.
    EXPECT_TRUE(pixels) << name;
    if (!pixels) return engine::render::Pixels{};
    if (keep) (void)engine::render::write_png(std::filesystem::path(keep) / ("settings_" + name + ".png"), *pixels);
    return *pixels;
  };
  ASSERT_TRUE(c.run_until([&] { return c.state() == AppState::MainMenu; }, 30s));
  c.w().resource_mut<engine::NextState<AppState>>().set(AppState::Settings);
  ASSERT_TRUE(c.run_until([&] { return c.text_shown("Player name"); }, 30s));
  frame("main");
  const std::pair<Page, const char*> pages[] = {
      {Page::Graphics, "Volumetric clouds"}, {Page::Audio, "Music volume"}, {Page::Controls, "Stick deadzone"}};
  for (const auto& [page, text] : pages) {
    c.w().resource_mut<SettingsPage>().page = static_cast<std::uint8_t>(page);
    ASSERT_TRUE(c.run_until([&] { return c.text_shown(text); }, 30s)) << text;
    // The page's number names the frame, so Graphics is kept as settings_1.png.
    frame(std::to_string(static_cast<int>(page)));
  }
  EXPECT_TRUE(c.text_shown("KB  W / ↑"));
  // Scroll the list so that the first binding rows are in view.
  auto first = box_rect(c.w(), input::InputAction::PanForward, 0);
  ASSERT_TRUE(first);
  for (auto [e, area, computed] : c.w().query<engine::Entity, ScrollArea, ui::ComputedNode>()) {
    (void)area;
    // Rectangles are physical and scroll offsets logical, hence the factor; 40 leaves room above
    // the row. At a scale of 2, a row 600 pixels down gives 600 × 0.5 - 40 = 260. The distance
    // equals the offset only because the list has not been scrolled yet.
    const float y = (first->min.y - computed.rect().min.y) * computed.inverse_scale_factor - 40.0f;
    c.w().insert(e, ui::ScrollPosition{0.0f, std::max(y, 0.0f)});
  }
  const auto controls = frame("controls");
  // The scroll moved the box, so the earlier rectangle no longer fits this frame.
  auto rect = box_rect(c.w(), input::InputAction::PanForward, 0);
  ASSERT_TRUE(rect);
  // "ArrowUp" is bound to pan_forward and ui_up: the conflict colour.
  EXPECT_GT(pixels_near(controls, *rect, 163, 56, 41), 10u);
  ASSERT_TRUE(c.press<SettingsAction>([](const SettingsAction& a) {
    return a.tag == SettingsAction::Tag::Rebind && a.a == static_cast<int>(input::InputAction::PanBack) && a.b == 0;
  }));
  ASSERT_TRUE(c.run_until([&] { return c.text_shown("press…"); }, 10s));
  const auto capturing = frame("capturing");
  auto stop = box_rect(c.w(), input::InputAction::PanBack, 0);
  ASSERT_TRUE(stop);
  // Looks for the capture colour inside the box that was pressed; a few matching pixels are
  // enough, as only the text carries it.
  EXPECT_GT(pixels_near(capturing, *stop, 184, 128, 41), 10u);
  // Checked last, so the count covers all the frames drawn above.
  EXPECT_EQ(renderer.validation_errors(), 0u);
}

}  // namespace
}  // namespace quarn::game::settings_ui
