// The player directory in a headless app: its texts, the O key, pages of
// a page of players at a time, unfolding by identity, fly-to, whispers and the way home.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "gameplay/chat/chat_plugin.hpp"
#include "gameplay/chat/social/social_plugin.hpp"
#include "hud/tests/game_ui_app.hpp"
#include "kit/ui/skins.hpp"
#include "quarn/engine/ui/text.hpp"

#include <fmt/format.h>

namespace quarn::plugins::chat::social {
namespace {

namespace ui = engine::ui;

// The same n gives the same identity and name, so a test can build a player again later and have
// the panel recognise it.
protocol::PlayerDirectoryRow player(std::uint32_t n, std::size_t villages = 0) {
  protocol::PlayerDirectoryRow r;
  std::memcpy(r.identity.data(), &n, sizeof n);
  r.name = "p" + std::to_string(n);
  for (std::size_t i = 0; i < villages; ++i) {
    // Only village 0 carries the final true, and that flag is what gives its line the ★ instead of
    // the •.
    r.villages.push_back({"v" + std::to_string(i), protocol::Vec3d(0, 0, 1), 10, 2, i == 0});
  }
  return r;
}

struct Social : testing::GameUiApp {
  Social() {
    app.insert_resource(hud::build_skins(app.world()));
    app.add_plugins(ChatPlugin{});
    start();
  }
  SocialUi& social() { return w().resource_mut<SocialUi>(); }
  // Plays the part of a directory arriving: the rows are replaced whole and dirty makes the next
  // update rebuild the list. The open flag and the selected player are left alone, so a second
  // call acts as a refresh.
  void directory(std::vector<protocol::PlayerDirectoryRow> rows) {
    social().rows = std::move(rows);
    social().dirty = true;
    app.update();
  }
  std::vector<std::string> list_texts() {
    std::vector<std::string> out;
    walk(single<SocialList>(), out);
    return out;
  }
  // Depth first, a node's own text before its children's, so the texts come out in child order and
  // the tests can address them by index.
  void walk(engine::Entity e, std::vector<std::string>& out) {
    if (const ui::Text* t = w().get<ui::Text>(e)) out.push_back(t->value);
    if (const engine::Children* c = w().get<engine::Children>(e)) {
      for (engine::Entity k : c->entities) walk(k, out);
    }
  }
  std::size_t entries() {
    std::size_t n = 0;
    for ([[maybe_unused]] auto e : w().query<engine::Entity, engine::With<PlayerRow>>()) ++n;
    return n;
  }
  // Presses every entity whose C satisfies the predicate, by inserting the interaction directly,
  // so no pointer position or visible panel is needed.
  template <typename C>
  void press_where(const std::function<bool(const C&)>& which) {
    for (auto [e, c] : w().query<engine::Entity, C>()) {
      if (which(c)) w().insert(e, ui::Interaction::Pressed);
    }
    app.update();
    app.update();  // the press is over before the next one
  }
  // The release is only queued, as no update follows it: it is read in the next frame the test
  // runs, ahead of a second press written by another call.
  void key_o() {
    engine::KeyboardInput k{engine::KeyCode::KeyO};
    engine::write_message(w(), k);
    app.update();
    k.state = engine::ButtonState::Released;
    engine::write_message(w(), k);
  }
};

TEST(SocialTexts, PlayerAndVillageLines) {
  protocol::PlayerDirectoryRow r = player(1, 2);
  r.inhabitants = 120;
  r.years = 0.3;
  r.last_seen = protocol::LastSeen::Week;
  EXPECT_EQ(name_line(r), "○ p1");
  EXPECT_EQ(info_line(r), "2 villaggi · 120 abitanti · 0 anni · ultimi 7 giorni");
  r.guild = "Lupi";
  r.online = true;
  // A year count that is not a number must read as 0, just as 0.3 does above. Last seen is still
  // Week here, but online takes its place in the line.
  r.years = NAN;
  EXPECT_EQ(name_line(r), "● p1");
  EXPECT_EQ(info_line(r), "‹Lupi›  2 villaggi · 120 abitanti · 0 anni · online");
  EXPECT_EQ(village_line(r.villages[0]), "    ★ v0 · 10 abitanti · liv. 2");
  EXPECT_EQ(village_line(r.villages[1]), "    • v1 · 10 abitanti · liv. 2");
  EXPECT_EQ(last_seen_label(protocol::LastSeen::Older), "più di un anno");
}

TEST(SocialTexts, FlyingToAPoleStopsAt85Degrees) {
  camera::OrbitCam cam;
  cam.heading = 0.4;
  // Only the direction counts, not the length 5. Straight up would be latitude 90, so the result
  // is held at the camera's limit and the heading is kept.
  ASSERT_TRUE(fly_to(cam, protocol::Vec3d(0, 5, 0)));
  EXPECT_DOUBLE_EQ(cam.lat, camera::kMaxLatitude);
  EXPECT_EQ(cam.target_distance, kFlyToDistance);
  EXPECT_EQ(cam.heading, 0.4);
  ASSERT_TRUE(fly_to(cam, protocol::Vec3d(1, 0, 0)));
  EXPECT_DOUBLE_EQ(cam.lat, 0.0);
  // Longitude is 0 towards +z and grows towards +x, so (1, 0, 0) lies at a quarter turn.
  EXPECT_DOUBLE_EQ(cam.lon, M_PI / 2);
  const camera::OrbitCam before = cam;
  // Neither a zero vector nor one with a NaN has a direction: the call reports false and leaves
  // the latitude as it was.
  EXPECT_FALSE(fly_to(cam, protocol::Vec3d(0, 0, 0)));
  EXPECT_FALSE(fly_to(cam, protocol::Vec3d(NAN, 0, 1)));
  EXPECT_EQ(cam.lat, before.lat);
}

TEST(SocialPanel, TheOKeyOpensAsksAndShowsWhatIsKnown) {
  Social s;
  s.key_o();
  EXPECT_TRUE(s.social().open);
  EXPECT_EQ(s.sent_of<protocol::ClientMsg::RequestPlayerDirectory>().size(), 1u);
  EXPECT_EQ(*s.w().get<engine::Visibility>(s.single<SocialRoot>()), engine::Visibility::Inherited);
  // With no directory received the list holds a single line saying so, rather than nothing.
  EXPECT_EQ(s.list_texts(), (std::vector<std::string>{std::string(kNobodyKnown)}));
  s.key_o();
  EXPECT_FALSE(s.social().open);
  EXPECT_TRUE(s.sent().empty()) << "closing asks nothing";
  // Not while the chat line or the console holds the keyboard, nor behind a modal.
  s.w().resource_mut<ChatUi>().typing = true;
  s.key_o();
  s.w().resource_mut<ChatUi>().typing = false;
  // The chat line is released first, so that each guard is tried alone.
  s.w().resource_mut<console::ConsoleState>().open = true;
  s.key_o();
  s.w().resource_mut<console::ConsoleState>().open = false;
  s.w().insert_resource(game::UiModal{true});
  s.key_o();
  EXPECT_FALSE(s.social().open);
}

TEST(SocialPanel, ThousandsOfPlayersArePagedAPageAtATime) {
  Social s;
  std::vector<protocol::PlayerDirectoryRow> rows;
  for (std::uint32_t i = 0; i < 5000; ++i) rows.push_back(player(i));
  s.social().open = true;
  s.directory(rows);
  EXPECT_EQ(s.entries(), kDirectoryPage);
  auto texts = s.list_texts();
  // The last text counts the players still to come, which is all 5000 less the page on show.
  EXPECT_EQ(texts.back(), fmt::format("▼ altri {} giocatori", 5000 - kDirectoryPage));
  s.press_where<PageBtn>([](const PageBtn& p) { return p.step > 0; });
  s.app.update();
  // The next page replaces the one before instead of growing the list, so the number of entries
  // stays the same.
  EXPECT_EQ(s.entries(), kDirectoryPage);
  texts = s.list_texts();
  EXPECT_EQ(texts.front(), fmt::format("▲ {} giocatori prima", kDirectoryPage));
  // Text 0 is now the way back, so the first player is at 1. Players are numbered from 0, hence
  // its number equals the page size.
  EXPECT_EQ(texts[1], fmt::format("○ p{}", kDirectoryPage));
  // The list scrolls inside the card: the rows past its height can be reached.
  const auto& list = *s.w().get<ui::ComputedNode>(s.single<SocialList>());
  EXPECT_GT(list.content_size.y, list.size.y);
  EXPECT_LE(list.size.y, s.window().height() * 0.7f);
}

TEST(SocialPanel, UnfoldingFollowsThePlayerAcrossARefresh) {
  Social s;
  s.directory({player(1, 2), player(2, 3)});
  // The row's index is its place in the directory, here player 1, while the panel remembers the
  // identity behind it.
  s.press_where<PlayerRow>([](const PlayerRow& r) { return r.index == 0; });
  s.app.update();
  EXPECT_EQ(s.list_texts().size(), 3u + 2u + 3u);  // two entries of name, "scrivi", info; two villages
  // The server's next order puts someone else first: the same player stays unfolded.
  s.directory({player(3), player(2, 3), player(1, 2)});
  auto texts = s.list_texts();
  ASSERT_EQ(texts.size(), 3u * 3u + 2u);
  // Players 3 and 2 are folded and take three texts each, 0 to 5. Player 1 follows with its name
  // at 6, "scrivi" and info at 7 and 8, and its villages at 9 and 10.
  EXPECT_EQ(texts[6], "○ p1");
  EXPECT_EQ(texts[9], "    ★ v0 · 10 abitanti · liv. 2");
  s.press_where<PlayerRow>([](const PlayerRow& r) { return r.index == 2; });
  s.app.update();
  EXPECT_EQ(s.list_texts().size(), 9u) << "pressed again: folded";
}

TEST(SocialPanel, VillagesFlyTheCameraWhisperAndTheWayHome) {
  Social s;
  // Home lies at longitude π/2 and the village at 0, so the longitude alone tells which of the two
  // the camera flew to.
  s.w().resource_mut<game::Session>().home = protocol::Vec3d(1, 0, 0);
  s.directory({player(1, 1)});
  s.social().open = true;
  // Village rows exist only under the unfolded player, so it is selected by identity before the
  // rebuild.
  s.social().selected = player(1).identity;
  s.social().dirty = true;
  s.app.update();
  s.press_where<VillageRow>([](const VillageRow&) { return true; });
  EXPECT_DOUBLE_EQ(s.w().resource<camera::OrbitCam>().lat, 0.0);
  EXPECT_DOUBLE_EQ(s.w().resource<camera::OrbitCam>().lon, 0.0);
  EXPECT_TRUE(s.social().away_from_home);
  s.social().open = false;
  s.app.update();
  EXPECT_EQ(*s.w().get<engine::Visibility>(s.single<HomeBtnRoot>()), engine::Visibility::Inherited);
  s.press_where<HomeBtn>([](const HomeBtn&) { return true; });
  EXPECT_DOUBLE_EQ(s.w().resource<camera::OrbitCam>().lon, M_PI / 2);
  EXPECT_EQ(*s.w().get<engine::Visibility>(s.single<HomeBtnRoot>()), engine::Visibility::Hidden);
  // "scrivi" opens the chat line addressed to the player, not while the console is open.
  s.w().resource_mut<console::ConsoleState>().open = true;
  s.press_where<WhisperBtn>([](const WhisperBtn&) { return true; });
  EXPECT_FALSE(s.w().resource<ChatUi>().typing);
  s.w().resource_mut<console::ConsoleState>().open = false;
  // The same press now goes through, which shows that the open console alone held it back. The
  // whisper is addressed by name.
  s.press_where<WhisperBtn>([](const WhisperBtn&) { return true; });
  EXPECT_TRUE(s.w().resource<ChatUi>().typing);
  EXPECT_EQ(s.w().resource<ChatUi>().whisper_target, "p1");
  EXPECT_EQ(s.w().resource<ChatUi>().channel, kWhisperChannel);
  // Leaving the game closes the panel and forgets the trip.
  s.social().open = true;
  // Both flags are set by hand because the steps above have already cleared them, and the checks
  // below would otherwise prove nothing.
  s.social().away_from_home = true;
  s.to(game::AppState::MainMenu);
  EXPECT_FALSE(s.social().open);
  EXPECT_FALSE(s.social().away_from_home);
}

}  // namespace
}  // namespace quarn::plugins::chat::social
