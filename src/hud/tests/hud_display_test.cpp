// The in-game interface as it reaches the pixels (ctest runs Display* tests
// under xvfb-run, on lavapipe): the whole client in this process, in the game
// view, with three villagers selected, a warehouse at 600 of 800 selected,
// a settlement under the camera, the player directory open and the chat card
// closed, then open. QUARN_TEST_SCREENSHOT_DIR keeps the two frames.

#include <gtest/gtest.h>

#include <cstdlib>

#include "gameplay/buildings/buildings_types.hpp"
#include "gameplay/chat/chat_card.hpp"
#include "gameplay/chat/chat_types.hpp"
#include "gameplay/chat/social/social_plugin.hpp"
#include "gameplay/units/unit_registry.hpp"
#include "gameplay/units/units_types.hpp"
#include "hud/hud_layout.hpp"
#include "hud/settlement_panel.hpp"
#include "kit/ui/hud_types.hpp"
#include "shared/session.hpp"
#include "test_client.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/ui/node.hpp"
#include "quarn/engine/ui/text.hpp"
#include "quarn/protocol/balance/state.hpp"

namespace quarn::plugins::hud {
namespace {

using namespace std::chrono_literals;
namespace ui = engine::ui;
using engine::Entity;

// Warm paper of the skins: light, and clearly redder than blue.
bool paper(const std::uint8_t* c) { return c[0] >= 200 && c[1] >= 180 && c[2] >= 130 && c[0] >= c[2] + 25; }
// The tolerance applies to each channel on its own, so one channel that is too far off fails the
// pixel.
bool near(const std::uint8_t* c, int r, int g, int b, int tolerance) {
  return std::abs(c[0] - r) <= tolerance && std::abs(c[1] - g) <= tolerance && std::abs(c[2] - b) <= tolerance;
}

// The share of pixels of `rect` (outside the `skip` rectangles) that pass `test`.
double share(const engine::render::Pixels& p, ui::PixelRect rect, const std::function<bool(const std::uint8_t*)>& test,
             const std::vector<ui::PixelRect>& skip = {}) {
  std::size_t hits = 0, all = 0;
  // The rectangle is cut to the image, so a panel partly off screen is judged by its visible
  // pixels alone. The far edges are exclusive.
  for (int y = std::max(0, int(rect.min.y)); y < std::min(int(p.height), int(rect.max.y)); ++y) {
    for (int x = std::max(0, int(rect.min.x)); x < std::min(int(p.width), int(rect.max.x)); ++x) {
      bool skipped = false;
      for (const ui::PixelRect& s : skip) skipped = skipped || s.contains({float(x), float(y)});
      // A skipped pixel counts neither as a hit nor in the total, so the share refers to what is
      // left of the rectangle.
      if (skipped) continue;
      ++all;
      hits += test(p.at(x, y));
    }
  }
  // With no pixels left the share is 0, which fails the checks that ask for a minimum, such as a
  // panel laid out off screen.
  return all ? double(hits) / double(all) : 0.0;
}

TEST(DisplayHud, TheGameViewsPanelsAndTheChatCardClosedAndOpen) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  protocol::balance::Balance balance;
  balance.buildings[protocol::BuildingKind::Warehouse].max_health = 800;
  // The balance is shared by the whole process, so the current one is copied before the test's own
  // replaces it and put back at the end.
  const protocol::balance::Balance saved = protocol::balance::balance_snapshot();
  ASSERT_TRUE(protocol::balance::install_balance(balance));

  testing::Client c("http://127.0.0.1:1", {"quarn"}, {}, /*render=*/true);
  engine::World& w = c.w();
  for (int i = 0; i < 3; ++i) c.app.update();
  protocol::PlayerId me{};
  me[0] = 7;
  w.resource_mut<game::Session>().me = me;
  auto& cam = w.resource_mut<camera::OrbitCam>();
  // Current and target distance are set together, so no zoom towards another target is left to
  // run.
  cam.distance = cam.target_distance = 600.0;
  w.resource_mut<engine::NextState<game::AppState>>().set(game::AppState::InGame);
  c.app.update();
  // The unit direction from the planet's centre to the camera, read after the first frame in the
  // game view. The villagers and the warehouse are placed on it.
  const protocol::Vec3d focus = glm::normalize(w.resource<camera::OrbitCam>().position());

  // Three villagers and a warehouse at 600 of 800, as the server would send them.
  game::units::UnitsMsg::List units;
  for (std::uint64_t id = 1; id <= 3; ++id) {
    protocol::UnitRecord r;
    r.id = id;
    r.owner = me;
    r.kind = protocol::UnitKind::Villager;
    r.route.points = {focus};
    units.rows.push_back(r);
  }
  // Units and building arrive as messages, so the client's own systems build the unit entities and
  // the registry entry that the HUD reads.
  engine::write_message(w, game::units::UnitsMsg{units});
  protocol::BuildingRecord warehouse;
  warehouse.id = 77;
  warehouse.owner = me;
  warehouse.kind = protocol::BuildingKind::Warehouse;
  warehouse.at = focus;
  warehouse.complete = true;
  warehouse.health = 600;
  warehouse.contents = {{protocol::Resource::Wood, 40}};
  engine::write_message(w, game::buildings::BuildingsMsg{game::buildings::BuildingsMsg::List{{warehouse}}});
  // The messages take effect over later frames, and the Selected marker can only go on entities
  // that exist.
  ASSERT_TRUE(c.run_until([&] { return w.query<engine::Entity, units::Unit>().count() == 3; }, 30s));
  std::vector<Entity> rigs;
  // The entities are collected first, so that adding a component does not disturb the query being
  // walked.
  for (Entity e : w.query<Entity, engine::With<units::Unit>>()) rigs.push_back(e);
  for (Entity e : rigs) w.insert(e, game::units::Selected{});
  // Set directly instead of through a click. The panel opens only because the registry holds 77,
  // since aggregate_selection drops unknown ids.
  w.resource_mut<SelectedBuilding>().id = 77;

  // A settlement right under the camera, a directory and a few chat lines.
  protocol::SettlementView::Own settlement;
  settlement.id = 5;
  settlement.owner = me;
  settlement.population = 7;
  settlement.housing = 10;
  settlement.morale = 0.734f;
  for (const engine::GlobalTransform& t : w.query<engine::GlobalTransform, engine::With<engine::render::Camera3d>>()) {
    // Taken from the camera transform that refresh also reads, so the settlement lies practically
    // at distance 0, well inside the reach of 400.
    settlement.at = glm::normalize(t.translation);
  }
  w.resource_mut<game::Session>().own_settlements[settlement.id] = settlement;
  auto& social = w.resource_mut<chat::social::SocialUi>();
  for (std::uint32_t i = 0; i < 4; ++i) {
    protocol::PlayerDirectoryRow row;
    row.identity[0] = static_cast<std::uint8_t>(i);
    row.name = "Giocatore " + std::to_string(i);
    row.online = i == 0;
    social.rows.push_back(row);
  }
  social.open = true;
  social.dirty = true;
  for (const char* text : {"buongiorno", "chi viene al mercato?", "io"}) {
    protocol::ChatLogLine line;
    line.channel = protocol::ChatChannel::Zone;
    line.from_name = "Anna";
    line.text = text;
    engine::write_message(w, chat::ChatMsgEvent{chat::ChatMsgEvent::Line{line}});
  }

  // The marker argument serves only for its type. The first laid-out node carrying it is measured;
  // if there is none, the test records a failure and goes on with an empty rectangle.
  auto single_rect = [&](auto marker) -> ui::PixelRect {
    for (auto [e, node] : w.query<Entity, ui::ComputedNode, engine::With<decltype(marker)>>()) return node.rect();
    ADD_FAILURE() << "no node";
    return {};
  };
  // Titles, lists and the health fill carry the markers, while the surface to measure is the node
  // around them.
  auto parent_rect = [&](Entity e) { return w.get<ui::ComputedNode>(w.get<engine::Parent>(e)->entity)->rect(); };
  auto first = [&](auto marker) {
    for (Entity e : w.query<Entity, engine::With<decltype(marker)>>()) return e;
    return Entity{};
  };
  // Waits until both slides have fully ended, since a moving panel would be measured in the wrong
  // place. The settlement panel needs its half-second timer to pass before it shows.
  ASSERT_TRUE(c.run_until([&] {
    const auto* cluster = w.get<SlidePanel>(first(ClusterWrap{}));
    const auto* info = w.get<SlidePanel>(first(InfoPanel{}));
    return cluster->progress == 1.0f && info->progress == 1.0f &&
           *w.get<engine::Visibility>(first(SettlementPanel{})) == engine::Visibility::Visible;
  }, 30s));
  for (int i = 0; i < 4; ++i) c.app.update();
  EXPECT_EQ(w.get<ui::Text>(first(UnitBarTitle{}))->value, "3 villagers");
  EXPECT_EQ(w.get<ui::Text>(first(InfoHealthText{}))->value, "Structure  600 / 800");

  auto& renderer = *w.resource_mut<engine::render::RenderContext>().renderer;
  const char* keep = std::getenv("QUARN_TEST_SCREENSHOT_DIR");
  // Returns the frame's pixels and writes a PNG only if the directory variable is set. A failed
  // read is recorded as a test failure and yields an empty image.
  auto frame = [&](const char* name) {
    auto pixels = renderer.read_pixels();
    EXPECT_TRUE(pixels) << name;
    if (!pixels) return engine::render::Pixels{};
    if (keep) (void)engine::render::write_png(std::filesystem::path(keep) / name, *pixels);
    return *pixels;
  };
  const engine::render::Pixels closed = frame("hud_chat_closed.png");
  const ui::PixelRect unit_panel = parent_rect(first(UnitBarTitle{}));
  const ui::PixelRect build_row = single_rect(BuildRow{});
  const ui::PixelRect info = single_rect(InfoPanel{});
  const ui::PixelRect settlement_panel = single_rect(SettlementPanel{});
  const ui::PixelRect social_card = parent_rect(first(chat::social::SocialList{}));
  for (const auto& [name, rect] : {std::pair{"unit panel", unit_panel}, std::pair{"build row", build_row},
                                   std::pair{"info panel", info}, std::pair{"settlement panel", settlement_panel},
                                   std::pair{"social card", social_card}}) {
    // A quarter is enough to prove that the skin was painted and leaves room for text, icons and
    // borders on it.
    EXPECT_GT(share(closed, rect, paper), 0.25) << name;
  }
  // The health fill: 75 % of the track, halfway between yellow and green.
  const Entity fill = first(InfoHealthFill{});
  const ui::PixelRect track = parent_rect(fill);
  // Health 600 of 800 gives t = 0.75 and the mix (0.61, 0.635, 0.275); times 255 that is about
  // (156, 162, 70). The tolerance of 10 absorbs small differences from drawing.
  const double green = share(closed, track, [](const std::uint8_t* p) { return near(p, 156, 162, 70, 10); });
  // The bounds lie around the expected 0.75, leaving some room for the track's edges.
  EXPECT_GT(green, 0.6);
  EXPECT_LT(green, 0.8);
  ui::PixelRect rest = track;
  // The last fifth of the track starts at 80%, beyond the fill's end at 75%, so not one pixel
  // there may have its colour.
  rest.min.x = track.min.x + track.size().x * 0.8f;
  EXPECT_EQ(share(closed, rest, [](const std::uint8_t* p) { return near(p, 156, 162, 70, 10); }), 0.0);
  // The closed chat card shows its lines but no paper (where no other panel lies).
  const ui::PixelRect card = single_rect(chat::ChatRoot{});
  // These panels may overlap the card's rectangle, and their paper would otherwise be counted as
  // the card's.
  const std::vector<ui::PixelRect> others{info, social_card, unit_panel, build_row};
  EXPECT_LT(share(closed, card, paper, others), 0.01);
  // "✕" of the directory: ink of its own where its glyph stands.
  Entity cross;
  for (auto [e, text] : w.query<Entity, ui::Text>()) {
    // The sign alone could belong to another button, so the text's parent must also carry the
    // directory's CloseBtn.
    if (text.value == "✕" && w.get<engine::Parent>(e) &&
        w.get<chat::social::CloseBtn>(w.get<engine::Parent>(e)->entity)) {
      cross = e;
    }
  }
  ASSERT_FALSE(cross.is_null());
  const auto& glyphs = w.get<ui::TextLayoutInfo>(cross)->glyphs;
  ASSERT_EQ(glyphs.size(), 1u);
  const ui::ComputedNode& cross_node = *w.get<ui::ComputedNode>(cross);
  // Glyph positions count from the content box, so the left (x) and top (z) border and padding are
  // added to the node's position.
  const glm::vec2 origin = cross_node.position + glm::vec2(cross_node.border.x + cross_node.padding.x,
                                                           cross_node.border.z + cross_node.padding.z);
  const ui::PixelRect glyph{origin + glyphs[0].position, origin + glyphs[0].position + glyphs[0].size};
  // Dark pixels must fill over a tenth of the glyph's box; a glyph that was laid out but never
  // drawn would leave only paper there.
  EXPECT_GT(share(closed, glyph, [](const std::uint8_t* p) { return p[0] < 140 && p[1] < 120; }), 0.1);

  // Open: the card is paper.
  w.resource_mut<chat::ChatUi>().typing = true;
  // Setting `typing` opens the card, and these frames let the change reach the screen before it is
  // read.
  for (int i = 0; i < 4; ++i) c.app.update();
  const engine::render::Pixels open = frame("hud_chat_open.png");
  // The other panels are left out again, so the paper counted here is the card's own.
  EXPECT_GT(share(open, single_rect(chat::ChatRoot{}), paper, others), 0.3);
  EXPECT_EQ(renderer.validation_errors(), 0u);
  // Puts the saved balance back, so tests that run later in this process do not see a warehouse
  // maximum of 800.
  EXPECT_TRUE(protocol::balance::install_balance(saved));
}

}  // namespace
}  // namespace quarn::plugins::hud
