// The interface drawn by the renderer: a UI scene rendered offscreen on the
// software rasteriser, written to PNG and checked at a few pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include <SDL.h>
#include <imgui.h>

#include "quarn/engine/app.hpp"
#include "quarn/engine/default_plugins.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/ui/imgui.hpp"
#include "quarn/engine/ui/ui_plugin.hpp"
#include "test_dir.hpp"

namespace quarn::engine::render {
namespace {

using namespace quarn::engine::ui;

constexpr std::uint32_t kW = 256, kH = 192;

float to_linear(std::uint8_t v) { return srgb_to_linear(static_cast<float>(v) / 255.0f); }

// A component the test expects to be there.
template <typename T>
const T& component(World& w, Entity e) {
  if (const T* p = w.get<T>(e)) return *p;
  ADD_FAILURE() << "component missing";
  static const T kNone{};
  return kNone;
}

struct UiScene : ::testing::Test {
  App app;
  Entity backdrop, panel, text, button, label;

  UiScene() {
    DefaultPlugins d = DefaultPlugins::headless();
    d.window.primary_window->resolution.physical_width = kW;
    d.window.primary_window->resolution.physical_height = kH;
    app.add_plugins(d);
    RenderPlugin rp;
    rp.options.validation = true;
    app.add_plugins(std::move(rp), UiPlugin{});
    Camera3d cam;
    cam.camera.clear_color = {0.8f, 0.8f, 0.8f, 1.0f};
    app.world().spawn(cam, Transform::from_xyz(0, 0, 5));
  }
  ~UiScene() override { EXPECT_EQ(app.world().resource<RenderContext>().renderer->validation_errors(), 0u); }

  Pixels frame() {
    app.update();
    auto p = app.world().resource_mut<RenderContext>().renderer->read_pixels();
    EXPECT_TRUE(p.ok());
    return p.ok() ? *p : Pixels{};
  }

  // A 64 × 64 skin: a 15-pixel red frame around a green centre.
  Handle<Image> skin() {
    std::vector<std::uint8_t> px(64 * 64 * 4);
    for (std::uint32_t y = 0; y < 64; ++y) {
      for (std::uint32_t x = 0; x < 64; ++x) {
        const bool rim = x < 15 || y < 15 || x >= 49 || y >= 49;
        std::uint8_t* p = &px[(y * 64 + x) * 4];
        p[0] = rim ? 220 : 30;
        p[1] = rim ? 30 : 200;
        p[2] = 30;
        p[3] = 255;
      }
    }
    return app.world().resource_mut<Assets<Image>>().add(*Image::from_rgba8(64, 64, std::move(px)));
  }

  void build() {
    World& w = app.world();
    Node full;
    full.position_type = PositionType::Absolute;
    full.width = percent(100);
    full.height = percent(100);
    BackgroundGradient g;
    g.gradient.stops = {{Color::srgba(0.20f, 0.13f, 0.06f, 0.0f), percent(38), 0.5f},
                        {Color::srgba(0.18f, 0.12f, 0.05f, 0.28f), percent(72), 0.5f},
                        {Color::srgba(0.12f, 0.07f, 0.03f, 0.62f), percent(100), 0.5f}};
    backdrop = w.spawn(full, g);

    Node p;
    p.position_type = PositionType::Absolute;
    p.left = px(8);
    p.top = px(8);
    p.width = px(110);
    p.height = px(100);
    p.padding = UiRect::all(px(15));
    ImageNode img;
    img.image = skin();
    img.mode = ImageMode::Sliced;
    img.slicer = TextureSlicer::uniform(15);
    panel = w.spawn(p, img);
    Text t;
    t.value = "The quick brown fox jumps over the lazy dog";
    t.font_size = 11;
    t.color = Color::srgba(0.05f, 0.05f, 0.05f);
    text = w.spawn(Node{}, t);
    w.set_parent(text, panel);

    Node b;
    b.position_type = PositionType::Absolute;
    b.left = px(140);
    b.top = px(150);
    b.width = px(90);
    b.height = px(30);
    b.border = UiRect::all(px(2));
    b.justify_content = JustifyContent::Center;
    b.align_items = AlignItems::Center;
    button = w.spawn(b, Button{}, BackgroundColor{Color::srgba(0.1f, 0.2f, 0.8f)},
                     BorderColor{Color::srgba(0.9f, 0.9f, 0.1f)}, BorderRadius::all(px(8)));
    Text l;
    l.value = "Resume";
    l.font_size = 12;
    l.color = Color::white();
    label = w.spawn(Node{}, l);
    w.set_parent(label, button);
  }
};

TEST_F(UiScene, PanelGradientWrappedTextAndButtonReachThePixels) {
  const Pixels behind = frame();  // the 3D image alone
  build();
  frame();  // the glyph atlas is uploaded after its first use
  const Pixels p = frame();
  core::TestDir dir;
  ASSERT_TRUE(write_png(dir.path() / "ui_scene.png", p));
  EXPECT_GT(std::filesystem::file_size(dir.path() / "ui_scene.png"), 1000u);
  World& w = app.world();

  // The backdrop: clear in the middle, 62 % brown in the corners.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(p.at(kW / 2, kH / 2)[c], behind.at(kW / 2, kH / 2)[c], 1) << c;
  const float brown[3] = {srgb_to_linear(0.12f), srgb_to_linear(0.07f), srgb_to_linear(0.03f)};
  for (int c = 0; c < 3; ++c) {
    const float expect = linear_to_srgb(to_linear(behind.at(kW - 1, 0)[c]) * 0.38f + brown[c] * 0.62f) * 255.0f;
    EXPECT_NEAR(p.at(kW - 1, 0)[c], expect, 8.0f) << c;
  }

  // The nine-sliced panel: red frame, green centre below the text.
  EXPECT_GT(p.at(10, 10)[0], 150);
  EXPECT_LT(p.at(10, 10)[1], 80);
  const ComputedNode& t = component<ComputedNode>(w, text);
  const auto& info = component<TextLayoutInfo>(w, text);
  EXPECT_GE(info.lines.size(), 3u);  // wrapped at 80 pixels
  // Text nodes stretch across the row; the glyphs end with the last line.
  const auto below = static_cast<std::uint32_t>(t.position.y + info.size.y + 3);
  ASSERT_LT(below, 8u + 100u - 15u);
  EXPECT_GT(p.at(60, below)[1], 150);
  EXPECT_LT(p.at(60, below)[0], 80);
  // The text: dark ink inside its box, on several lines.
  int ink = 0;
  std::vector<int> ink_rows;
  for (std::uint32_t y = std::uint32_t(t.position.y); y < std::uint32_t(t.position.y + info.size.y); ++y) {
    int row = 0;
    for (std::uint32_t x = std::uint32_t(t.position.x); x < std::uint32_t(t.position.x + info.size.x); ++x) {
      row += p.at(x, y)[0] < 60 && p.at(x, y)[1] < 60;
    }
    ink += row;
    ink_rows.push_back(row);
  }
  EXPECT_GT(ink, 100);
  EXPECT_GT(std::count(ink_rows.begin(), ink_rows.end(), 0), 2);  // gaps between lines

  // The button: blue fill, yellow border, rounded corners, white label.
  EXPECT_GT(p.at(146, 165)[2], 150);
  EXPECT_LT(p.at(146, 165)[0], 60);
  EXPECT_GT(p.at(185, 150)[0], 180);  // top border
  EXPECT_GT(p.at(185, 150)[1], 180);
  EXPECT_LT(int(p.at(140, 150)[2]) - int(p.at(140, 150)[0]), 30);  // the corner is cut away: backdrop, not blue
  const ComputedNode& l = component<ComputedNode>(w, label);
  int white = 0;
  for (std::uint32_t y = std::uint32_t(l.position.y); y < std::uint32_t(l.position.y + l.size.y); ++y) {
    for (std::uint32_t x = std::uint32_t(l.position.x); x < std::uint32_t(l.position.x + l.size.x); ++x) {
      white += p.at(x, y)[0] > 200 && p.at(x, y)[2] > 200;
    }
  }
  EXPECT_GT(white, 20);
}

struct Thumbnail {
  void* id = nullptr;
};

TEST_F(UiScene, HiddenNodesAreNotDrawnAndTheGuiDrawsOnTopWithItsOwnTextures) {
  build();
  app.world().insert(panel, Visibility::Hidden);
  app.add_plugins(ImGuiPlugin{});
  auto magenta = app.world().resource_mut<Assets<Image>>().add(Image::solid({255, 0, 255, 255}));
  app.insert_resource(Thumbnail{app.world().resource_mut<ImGuiTextures>().add(magenta)});
  app.add_systems(Update, [](Res<Thumbnail> thumb) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(60, 60));
    ImGui::Begin("Tools", nullptr, ImGuiWindowFlags_NoTitleBar);
    ImGui::Image(thumb->id, ImVec2(20, 20));
    ImGui::End();
  });
  frame();
  const Pixels p = frame();
  EXPECT_NEAR(p.at(100, 90)[0], p.at(100, 90)[1], 25);  // no panel: grey, neither red nor green
  // ImGui's default window background: dark, nearly opaque, over the corner.
  EXPECT_LT(p.at(50, 50)[0], 60);
  EXPECT_LT(p.at(50, 50)[1], 60);
  // The image sits inside the window padding (8 pixels): magenta from its own texture.
  EXPECT_GT(p.at(15, 15)[0], 200);
  EXPECT_LT(p.at(15, 15)[1], 40);
  EXPECT_GT(p.at(15, 15)[2], 200);
}

// A headless window of w × h drawn by the renderer (validation on), with the interface.
void add_interface(App& app, std::uint32_t w, std::uint32_t h) {
  DefaultPlugins d = DefaultPlugins::headless();
  d.window.primary_window->resolution.physical_width = w;
  d.window.primary_window->resolution.physical_height = h;
  app.add_plugins(d);
  RenderPlugin rp;
  rp.options.validation = true;
  app.add_plugins(std::move(rp), UiPlugin{});
}

// Mixed-direction text on screen: "ABC def 123" after an Arabic word reads
// left to right, its pixels those of the same words alone, at the left end
// of the right-to-left line (the Arabic word stands to its right).
TEST(UiBidi, LatinWordsInsideRightToLeftTextAreDrawnLeftToRight) {
  App app;
  add_interface(app, 320, 64);
  auto line = [&](float top, const char* value) {
    Node n;
    n.position_type = PositionType::Absolute;
    n.left = px(4);
    n.top = px(top);
    Text t;
    t.value = value;
    t.font_size = 18;
    t.color = Color::white();
    app.world().spawn(n, t);
  };
  line(4, "ABC def 123");
  line(34, "\u0639\u0631\u0628\u064A ABC def 123");
  app.update();
  app.update();
  auto& renderer = *app.world().resource_mut<RenderContext>().renderer;
  auto p = renderer.read_pixels();
  ASSERT_TRUE(p.ok());
  // The columns the words alone ink, and how far they reach.
  std::uint32_t right = 0;
  for (std::uint32_t y = 0; y < 30; ++y) {
    for (std::uint32_t x = 0; x < p->width; ++x) {
      if (p->at(x, y)[0] > 60) right = std::max(right, x);
    }
  }
  ASSERT_GT(right, 40u) << "the words alone were drawn";
  std::size_t differing = 0, inked = 0;
  for (std::uint32_t y = 0; y < 30; ++y) {
    for (std::uint32_t x = 0; x <= right; ++x) {
      const int alone = p->at(x, y)[0], mixed = p->at(x, y + 30)[0];
      inked += alone > 60;
      differing += std::abs(alone - mixed) > 40;
    }
  }
  EXPECT_GT(inked, 100u);
  EXPECT_LT(differing, inked / 20) << "the Latin words are not drawn as they read alone";
  // Right of them, after a space, the Arabic word has ink of its own.
  std::size_t arabic = 0;
  for (std::uint32_t y = 30; y < 64; ++y) {
    for (std::uint32_t x = right + 4; x < p->width; ++x) arabic += p->at(x, y)[0] > 60;
  }
  EXPECT_GT(arabic, 20u);
  if (const char* keep = std::getenv("QUARN_TEST_SCREENSHOT_DIR")) {
    (void)write_png(std::filesystem::path(keep) / "ui_bidi.png", *p);
  }
  EXPECT_EQ(renderer.validation_errors(), 0u);
}

TEST(UiWithoutCamera, InterfaceAloneIsDrawn) {
  App app;
  add_interface(app, 64, 64);
  Node n;
  n.width = px(32);
  n.height = px(32);
  app.world().spawn(n, BackgroundColor{Color::srgba(1, 0, 0)});
  app.update();
  auto& renderer = *app.world().resource_mut<RenderContext>().renderer;
  auto p = renderer.read_pixels();
  ASSERT_TRUE(p.ok());
  EXPECT_GT(p->at(10, 10)[0], 200);
  EXPECT_LT(p->at(50, 50)[0], 30);  // no clear colour set: black
  // Once a camera has drawn and gone, frames clear to the resource's colour, not the camera's.
  Camera3d blue;
  blue.camera.clear_color = {0.0f, 0.0f, 1.0f, 1.0f};
  const Entity cam = app.world().spawn(blue, Transform::from_xyz(0, 0, 5));
  app.update();
  app.world().despawn(cam);
  app.world().insert_resource(ClearColor{{0.0f, 1.0f, 0.0f, 1.0f}});
  app.update();
  p = renderer.read_pixels();
  ASSERT_TRUE(p.ok());
  EXPECT_GT(p->at(10, 10)[0], 200);
  EXPECT_GT(p->at(50, 50)[1], 200);  // green, through the tone mapping
  EXPECT_LT(p->at(50, 50)[0], 120);
  EXPECT_LT(p->at(50, 50)[2], 120);
  EXPECT_EQ(renderer.validation_errors(), 0u);
}

struct WheelSeen {
  float wheel = 0.0f;
};

// The window path: ImGui through its own SDL2 backend (ctest runs it under xvfb-run).
TEST(WindowPath, InterfaceAndImGuiDrawIntoTheWindowThroughTheSdlBackend) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  App app;
  DefaultPlugins d;
  d.window.primary_window->resolution.physical_width = 320;
  d.window.primary_window->resolution.physical_height = 240;
  app.add_plugins(d);
  RenderPlugin rp;
  rp.options.validation = true;
  app.add_plugins(std::move(rp), UiPlugin{}, ImGuiPlugin{});
  Node n;
  n.width = px(100);
  n.height = px(40);
  app.world().spawn(n, BackgroundColor{Color::srgba(0.2f, 0.4f, 0.9f)});
  app.init_resource<WheelSeen>();
  app.add_systems(Update, [](ResMut<WheelSeen> seen) {
    seen->wheel += ImGui::GetIO().MouseWheel;
    ImGui::Begin("Tools");
    ImGui::Text("frame");
    ImGui::End();
  });
  for (int i = 0; i < 3; ++i) app.update();
  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.y = 2;
  wheel.wheel.preciseY = 2.0f;
  SDL_PushEvent(&wheel);
  for (int i = 0; i < 3; ++i) app.update();
  EXPECT_GT(app.world().resource<WheelSeen>().wheel, 0.0f);  // the backend saw SDL's event
  EXPECT_FALSE(app.world().resource<ImGuiFrame>().commands.empty());
  EXPECT_EQ(app.world().resource<RenderContext>().renderer->validation_errors(), 0u);
}

}  // namespace
}  // namespace quarn::engine::render
