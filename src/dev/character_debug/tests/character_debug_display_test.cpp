// The debugger as it reaches the pixels (offscreen on lavapipe): the panel,
// the character on its ground disc and the pickaxe in its right hand.
// QUARN_TEST_SCREENSHOT_DIR keeps the frames.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "debugger_assets.hpp"
#include "dev/character_debug/anchor_copy.hpp"
#include "dev/character_debug/character_debug_plugin.hpp"
#include "dev/character_debug/character_debug_types.hpp"
#include "dev/character_debug/rig_rules.hpp"
#include "test_app.hpp"
#include "test_dir.hpp"
#include "quarn/engine/default_plugins.hpp"
#include "quarn/engine/hierarchy.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/render/camera.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/ui/interaction.hpp"
#include "quarn/engine/window.hpp"

namespace quarn::plugins::character_debug {
namespace {

namespace fs = std::filesystem;
namespace render = engine::render;
using engine::Entity;

int channel_distance(const std::uint8_t* px, int r, int g, int b) {
  return std::max({std::abs(px[0] - r), std::abs(px[1] - g), std::abs(px[2] - b)});
}

// The pixel under a viewport point, or null when the point lies outside the
// frame (Pixels::at does not check: a point off the picture reads past it).
const std::uint8_t* pixel_at(const render::Pixels& frame, std::optional<glm::vec2> p) {
  if (!p || !(p->x >= 0.0f && p->y >= 0.0f && p->x < float(frame.width) && p->y < float(frame.height))) return nullptr;
  return frame.at(static_cast<std::uint32_t>(p->x), static_cast<std::uint32_t>(p->y));
}

// The world box of every mesh below `root`.
std::optional<render::WorldAabb> bounds_below(engine::World& w, Entity root) {
  std::optional<render::WorldAabb> box;
  std::vector<Entity> stack{root};
  while (!stack.empty()) {
    const Entity e = stack.back();
    stack.pop_back();
    if (const auto* c = w.get<engine::Children>(e)) stack.insert(stack.end(), c->entities.begin(), c->entities.end());
    if (auto b = render::mesh_world_bounds(w, e)) {
      if (!box) box = *b;
      box->min = glm::min(box->min, b->min);
      box->max = glm::max(box->max, b->max);
    }
  }
  return box;
}

TEST(DisplayCharacterDebug, PanelCharacterAndPickaxeInTheRightHand) {
  if (!std::getenv("VK_ICD_FILENAMES")) GTEST_SKIP() << "no Vulkan driver chosen";
  core::TestDir dir;
  testing::write_debugger_assets(dir.path() / "assets");
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  {
    engine::App app;
    assemble_character_app(app, {.window = false, .render = true});
    engine::World& w = app.world();
    ASSERT_TRUE(engine::testing::update_until(app, [&] {
      const Rig& r = w.resource<Rig>();
      return r.equip_entity && bounds_below(w, *r.equip_entity);
    }));
    for (int i = 0; i < 3; ++i) app.update();
    auto& renderer = *w.resource_mut<render::RenderContext>().renderer;
    auto frame = renderer.read_pixels();
    ASSERT_TRUE(frame.ok()) << frame.error().what();
    if (const char* keep = std::getenv("QUARN_TEST_SCREENSHOT_DIR")) {
      (void)render::write_png(fs::path(keep) / "character_debug.png", *frame);
    }

    // The panel's parchment, left of the 3D view (in its right padding, where no button reaches).
    const std::uint8_t* parchment = frame->at(267, 300);
    EXPECT_LE(channel_distance(parchment, 237, 219, 179), 12)
        << int(parchment[0]) << "," << int(parchment[1]) << "," << int(parchment[2]);

    // Where the character stands, the picture is not the ground's.
    render::Camera cam;
    for (auto [c, g] : w.query<render::Camera3d, engine::GlobalTransform>()) {
      cam = c.camera;
      cam.world_from_view = glm::mat4(g.compute_matrix());
    }
    const glm::vec2 size(frame->width, frame->height);
    // The body is skinned (drawn from a posed copy): its box is its bones'.
    std::optional<render::WorldAabb> body;
    for (const auto& [name, bone] : w.resource<Bones>().list) {
      const glm::dvec3 p = w.get<engine::GlobalTransform>(bone)->translation;
      if (!body) body = render::WorldAabb{p, p};
      body->min = glm::min(body->min, p);
      body->max = glm::max(body->max, p);
    }
    ASSERT_TRUE(body);
    // The ground beside the character (behind it on the right, clear of the
    // body, the item and the panel, amid the grid lines), inside the picture.
    const std::uint8_t* g = pixel_at(*frame, render::world_to_viewport(cam, size, {0.875f, 0.0f, -0.875f}));
    ASSERT_NE(g, nullptr) << "the ground's sample point is off the picture";
    std::size_t differing = 0, samples = 0;
    for (double t = 0.1; t < 0.95; t += 0.1) {
      const glm::dvec3 p = glm::mix(body->min, body->max, glm::dvec3(0.5, t, 0.5));
      const std::uint8_t* s = pixel_at(*frame, render::world_to_viewport(cam, size, glm::vec3(p)));
      if (!s) continue;
      ++samples;
      if (channel_distance(s, g[0], g[1], g[2]) > 20) ++differing;
    }
    EXPECT_GE(samples, 8u);
    EXPECT_GE(differing, samples * 2 / 3) << differing << " of " << samples;

    // The pickaxe: near the right hand, and drawn there (it goes with "None").
    const Bones& bones = w.resource<Bones>();
    ASSERT_TRUE(bones.has_selection());
    EXPECT_EQ(bones.list[bones.selected].first, "Hand_R");
    const glm::dvec3 hand = w.get<engine::GlobalTransform>(bones.list[bones.selected].second)->translation;
    const auto item = bounds_below(w, *w.resource<Rig>().equip_entity);
    const glm::dvec3 nearest = glm::clamp(hand, item->min, item->max);
    EXPECT_LT(glm::distance(nearest, hand), 0.1) << "the handle is in the hand";
    EXPECT_GT(glm::length(item->max - item->min), 0.15) << "tool-sized";
    const auto a = render::world_to_viewport(cam, size, glm::vec3(item->min));
    const auto b = render::world_to_viewport(cam, size, glm::vec3(item->max));
    ASSERT_TRUE(a && b);
    const glm::vec2 lo = glm::max(glm::min(*a, *b) - 4.0f, glm::vec2(0.0f));
    const glm::vec2 hi = glm::min(glm::max(*a, *b) + 4.0f, size - 1.0f);
    for (auto [e, action] : w.query<Entity, Action>()) {
      if (action == Action::with_index(Action::Tag::Equip, 0)) w.insert(e, engine::ui::Interaction::Pressed);
    }
    for (int i = 0; i < 4; ++i) app.update();
    EXPECT_FALSE(w.resource<Rig>().equip_entity);
    auto without = renderer.read_pixels();
    ASSERT_TRUE(without.ok());
    std::size_t changed = 0;
    for (auto y = std::uint32_t(lo.y); y <= std::uint32_t(hi.y); ++y) {
      for (auto x = std::uint32_t(lo.x); x <= std::uint32_t(hi.x); ++x) {
        if (channel_distance(frame->at(x, y), without->at(x, y)[0], without->at(x, y)[1], without->at(x, y)[2]) > 30)
          ++changed;
      }
    }
    EXPECT_GT(changed, 30u) << "pixels of the pickaxe";
    EXPECT_EQ(renderer.validation_errors(), 0u);
  }
  fs::current_path(cwd);
}

// The snippet goes through the desktop clipboard (SDL's, on the virtual
// display), without any helper program.
TEST(DisplayCharacterDebug, CopyPutsTheSnippetOnTheClipboard) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  engine::App app;
  engine::DefaultPlugins d;
  d.window.vulkan = false;
  app.add_plugins(d);
  app.init_resource<Rig>().init_resource<Bones>();
  app.update();
  Rig& rig = app.world().resource_mut<Rig>();
  rig.offset = {1.25f, 0.0f, -3.5f};
  rig.rotation = glm::angleAxis(0.5f, glm::vec3(0, 1, 0));
  ::testing::internal::CaptureStderr();
  copy_equip_anchor(app.world());
  const std::string log = ::testing::internal::GetCapturedStderr();
  const std::string snippet = anchor_snippet(app.world().resource<Rig>(), app.world().resource<Bones>());
  EXPECT_EQ(engine::clipboard_text().value_or("(nothing)"), snippet);
  EXPECT_NE(log.find("copiato negli appunti:\n" + snippet), std::string::npos) << log;
}

}  // namespace
}  // namespace quarn::plugins::character_debug
