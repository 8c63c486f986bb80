// Capital placement: the click rule, the local refusals, the automatic
// founding and a refusal from the server, with the network's queues in hand.

#include <gtest/gtest.h>

#include "env_guard.hpp"
#include "gameplay/buildings/placement/capital_click.hpp"
#include "gameplay/buildings/placement/placement_hud.hpp"
#include "gameplay/buildings/placement/placement_plugin.hpp"
#include "input/sampling.hpp"
#include "net/bridge.hpp"
#include "shared/app_state.hpp"
#include "shared/ui_modal.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/state.hpp"

namespace quarn::game::placement {
namespace {

using input::InputAction;

// Builds one frame by hand. The three button flags are independent, so a press and its release can
// share a frame.
input::InputState frame(glm::vec2 pointer, bool pressed, bool held, bool released, bool known = true) {
  input::InputState s;
  s.pointer = pointer;
  s.pointer_valid = known;
  if (pressed) s.just_pressed.insert(InputAction::Select);
  if (held) s.down.insert(InputAction::Select);
  if (released) s.just_released.insert(InputAction::Select);
  return s;
}

TEST(CapitalClick, TravelUnderSixPixelsIsAClick) {
  struct Case {
    float travel;
    bool over_ui_at_press;
    bool click;
  };
  // The limit is strict: moving from 100 to 106 is a drag, to 105.9 still a click. The third case
  // moves nothing and fails only because its press was over the interface; its release is outside.
  for (const Case c : {Case{6.0f, false, false}, Case{5.9f, false, true}, Case{0.0f, true, false}}) {
    ClickTracker t;
    EXPECT_FALSE(track_click(t, frame({100, 100}, true, true, false), c.over_ui_at_press));
    EXPECT_FALSE(track_click(t, frame({100 + c.travel, 100}, false, true, false), false));
    EXPECT_EQ(track_click(t, frame({100 + c.travel, 100}, false, false, true), false), c.click) << c.travel;
  }
  // A release whose press was never seen (before "Resume") is not a click.
  ClickTracker unseen;
  // A fresh tracker is not armed, and that alone refuses it: the pointer is known and the travel
  // is 0.
  EXPECT_FALSE(track_click(unseen, frame({5, 5}, false, false, true), false));
  // Press and release in one frame: a click with no travel.
  ClickTracker same;
  EXPECT_TRUE(track_click(same, frame({5, 5}, true, false, true), false));
  // A release without a known pointer is not a click.
  ClickTracker lost;
  track_click(lost, frame({5, 5}, true, true, false), false);
  // Armed and with no travel, so the missing pointer alone decides.
  EXPECT_FALSE(track_click(lost, frame({5, 5}, false, false, true, false), false));
}

// The left button pressed and let go between two samples of a slow frame,
// as the input layer samples it: one click, with no travel; a held button
// moved 6 pixels between samples is not one.
TEST(CapitalClick, ATapShorterThanAFrameIsAClick) {
  engine::ButtonInput<engine::MouseButton> mouse;
  engine::ButtonInput<engine::KeyCode> keys;
  input::DeviceFrame dev;
  dev.mouse = &mouse;
  dev.keys = &keys;
  dev.window = input::WindowSample{{1280.0f, 720.0f}, 1.0f, glm::vec2(300.0f, 200.0f)};
  input::InputState state;
  const input::Bindings bindings = input::default_bindings();
  auto sample = [&] {
    input::sample_input(state, dev, bindings, net::ControlsConfig{}, input::PadInfo{}, input::Platform::Linux);
    mouse.clear();
  };
  ClickTracker t;
  mouse.press(engine::MouseButton::Left);
  mouse.release(engine::MouseButton::Left);
  sample();
  // The tap is spread over two samples: the press comes out of the first and its release is held
  // back to the second. Had both come at once, this call would already return true.
  EXPECT_FALSE(track_click(t, state, false));
  sample();
  EXPECT_TRUE(track_click(t, state, false)) << "a tap within one frame is a click";
  sample();
  EXPECT_FALSE(track_click(t, state, false)) << "and only one";

  mouse.press(engine::MouseButton::Left);
  sample();
  EXPECT_FALSE(track_click(t, state, false));
  // From 300 to 306 is 6 pixels, which is no longer below the limit.
  dev.window->physical_cursor = glm::vec2(306.0f, 200.0f);
  sample();
  EXPECT_FALSE(track_click(t, state, false));
  mouse.release(engine::MouseButton::Left);
  sample();
  EXPECT_FALSE(track_click(t, state, false)) << "a 6-pixel drag is not a click";
}

TEST(CapitalClick, WaterAndWallsRefuse) {
  const core::Vec3d c(0, 0, 1);
  const std::optional<TerritoryCircle> t = TerritoryCircle{c, 100.0};
  EXPECT_EQ(capital_refusal(t, c, 0.0f), std::optional<std::string>("it is water"));
  EXPECT_EQ(capital_refusal(t, c, 0.01f), std::nullopt);
  EXPECT_EQ(capital_refusal(t, c, std::nullopt), std::nullopt);  // no tile loaded: land
  // The walls take 40 of the radius of 100, so the capital must stay within 60 of the centre. This
  // point is set just beyond that and tested on dry ground, so only the wall rule can refuse it.
  const core::Vec3d far = glm::normalize(core::Vec3d(61.0 / 12742.0, 0, 1));
  EXPECT_EQ(capital_refusal(t, far, 5.0f), std::optional<std::string>("le mura uscirebbero dal tuo territorio"));
  // Without a territory the same point passes, as there is no edge to measure against.
  EXPECT_EQ(capital_refusal(std::nullopt, far, 5.0f), std::nullopt);
}

// A small app around the real plugin. No building assets, unit assets or input are inserted, so
// the ghost, figure and click steps return early and only the automatic founding can send.
struct PlacementApp {
  engine::App app;
  net::NetQueues q = net::make_net_queues();
  PlacementApp() {
    app.add_plugins(engine::TimePlugin{}, engine::TransformPlugin{});
    app.insert_resource(engine::TimeUpdateStrategy::manual(0.05));
    app.init_state(AppState::TownHallPlacement);
    app.init_resource<Session>().init_resource<UiModal>();
    app.add_message<buildings::BuildingsMsg>();
    // The bridge takes the game's ends of the queues; q keeps command_rx, from which sent() reads.
    app.insert_resource(net::NetBridge{std::move(q.event_rx), std::move(q.command_tx)});
    app.add_plugins(PlacementPlugin{});
  }
  engine::World& w() { return app.world(); }
  // Drains the queue, so each count covers only what was sent since the previous call.
  std::size_t sent() {
    std::size_t n = 0;
    while (auto c = q.command_rx.try_recv()) {
      if (auto* s = std::get_if<net::NetCommand::Send>(&c->value)) {
        n += std::holds_alternative<protocol::ClientMsg::FoundCapital>(s->msg.value) ? 1 : 0;
      }
    }
    return n;
  }
};

TEST(AutoPlace, FoundsOnceASessionAndARefusalTakesTheCapitalBack) {
  core::EnvGuard env;
  env.set("QUARN_AUTOPLACE", "1");
  PlacementApp a;
  auto& s = a.w().resource_mut<Session>();
  s.me = protocol::PlayerId{};
  a.app.update();
  EXPECT_EQ(a.sent(), 0u);  // no territory yet: waits
  // Waiting left done_for unset, so the same session can still found once the territory arrives.
  a.w().resource_mut<Session>().territory = TerritoryCircle{{0, 0, 1}, 300.0};
  a.app.update();
  EXPECT_EQ(a.sent(), 1u);
  EXPECT_EQ(a.w().resource<Session>().home, std::optional<protocol::Vec3d>(protocol::Vec3d(0, 0, 1)));
  buildings::BuildingsMsg refusal;
  refusal.value = buildings::BuildingsMsg::Rejected{"no"};
  a.w().resource_mut<engine::Messages<buildings::BuildingsMsg>>().write(std::move(refusal));
  // The refusal empties home, which alone would let auto_place_town_hall send again; done_for
  // stops it, whichever of the two systems runs first.
  a.app.update();
  EXPECT_FALSE(a.w().resource<Session>().home.has_value());
  EXPECT_NE(lobby_text(a.w().resource<Session>(), a.w().resource<CapitalClaim>()).find("⚠ no"), std::string::npos);
  for (int i = 0; i < 3; ++i) a.app.update();
  EXPECT_EQ(a.sent(), 0u);  // once a session
  // A new session (another own id) may found again.
  protocol::PlayerId other{};
  other[0] = 1;
  // Home is empty since the refusal, so the new id is the only condition that had to change.
  a.w().resource_mut<Session>().me = other;
  a.app.update();
  EXPECT_EQ(a.sent(), 1u);
}

TEST(AutoPlace, OffWhenZeroOrEmpty) {
  for (const char* v : {"0", ""}) {
    core::EnvGuard env;
    env.set("QUARN_AUTOPLACE", v);
    PlacementApp a;
    // Id and territory are both set, so only the variable's value can hold the founding back.
    a.w().resource_mut<Session>().me = protocol::PlayerId{};
    a.w().resource_mut<Session>().territory = TerritoryCircle{{0, 0, 1}, 300.0};
    for (int i = 0; i < 3; ++i) a.app.update();
    EXPECT_EQ(a.sent(), 0u) << v;
  }
}

TEST(LobbyPanel, HeaderCountsAndMarks) {
  Session s;
  CapitalClaim claim;
  EXPECT_EQ(lobby_text(s, claim), "Waiting for the lobby…");
  PlayersInfo p;
  // Needed and capacity differ, so swapping them in the header would show.
  p.needed = 2;
  p.capacity = 8;
  protocol::PlayerListEntry me;
  me.name = "Ada";
  me.home = protocol::Vec3d(0, 0, 1);
  protocol::PlayerListEntry bea;
  bea.name = "Bea";
  // Bea needs an id of her own, or she too would be marked as "(you)".
  bea.identity[0] = 9;
  p.rows = {me, bea};
  s.players = p;
  s.me = me.identity;
  EXPECT_EQ(lobby_text(s, claim), "Giocatori 2/8 — pronti 1/2\n♛ Ada (you)\n· Bea\n");
  s.players->started = true;
  EXPECT_NE(lobby_text(s, claim).find("\nGame started!"), std::string::npos);
}

}  // namespace
}  // namespace quarn::game::placement
