/*
 * Checks that a server gone quiet is first announced on screen and then left, exactly once.
 * WatchApp runs the watch on a manual clock, one second per update, so counting frames is counting
 * seconds. The test plays the server by moving ServerHeard, and reads the outcome from the texts
 * on screen and from the command queue.
 */
#include "flow/connection_watch.hpp"

#include <gtest/gtest.h>

#include "net/bridge.hpp"
#include "shared/app_state.hpp"
#include "shared/session.hpp"
#include "quarn/engine/time.hpp"
#include "quarn/engine/ui/text.hpp"

namespace quarn::game {
namespace {

// The watch alone, one second a frame, in Loading from the first frame.
struct WatchApp {
  engine::App app;
  net::NetQueues q = net::make_net_queues();
  // The test's own receiving end, taken before the constructor moves the other queue ends into the
  // bridge.
  net::CommandReceiver commands = q.command_rx;

  WatchApp() {
    app.add_plugins(engine::TimePlugin{});
    app.insert_resource(engine::TimeUpdateStrategy::manual(1.0));
    app.init_state(AppState::Loading);
    app.insert_resource(net::NetBridge{std::move(q.event_rx), std::move(q.command_tx)});
    app.add_plugins(ConnectionWatchPlugin{});
  }
  bool note_shown() {
    for (const engine::ui::Text& t : app.world().query<engine::ui::Text>()) {
      if (t.value == kLosingConnectionText) return true;
    }
    return false;
  }
  // Takes commands off the queue up to the first Disconnect and drops the others, so a second call
  // sees only what came later. An empty string means a Disconnect without a reason; no value means
  // there was none.
  std::optional<std::string> disconnect_reason() {
    while (auto c = commands.try_recv()) {
      if (auto* d = std::get_if<net::NetCommand::Disconnect>(&c->value)) return d->reason.value_or("");
    }
    return std::nullopt;
  }
  void heard_now() {
    auto& w = app.world();
    w.resource_mut<ServerHeard>().at = w.resource<engine::Time>().elapsed;
  }
};

TEST(ConnectionWatch, ASilentServerIsAnnouncedThenLeftDuringLoading) {
  WatchApp a;
  for (int s = 0; s < 4; ++s) a.app.update();
  EXPECT_FALSE(a.note_shown());
  for (int s = 0; s < 3; ++s) a.app.update();  // past five silent seconds
  EXPECT_TRUE(a.note_shown());
  EXPECT_FALSE(a.disconnect_reason());

  a.heard_now();  // the server spoke again: the note goes
  a.app.update();
  EXPECT_FALSE(a.note_shown());

  // With the frame above, this makes fifteen seconds since the server was last heard.
  for (int s = 0; s < 14; ++s) a.app.update();  // silent past the limit
  EXPECT_TRUE(a.note_shown());
  EXPECT_EQ(a.disconnect_reason(), std::string(kServerSilentText));
  for (int s = 0; s < 3; ++s) a.app.update();
  EXPECT_FALSE(a.disconnect_reason()) << "the session is left once";

  // Leaving Loading takes the note away.
  a.app.world().resource_mut<engine::NextState<AppState>>().set(AppState::MainMenu);
  // Setting NextState only asks for the change; it takes effect during an update, and the second
  // frame lets the removal finish.
  a.app.update();
  a.app.update();
  EXPECT_FALSE(a.note_shown());
}

}  // namespace
}  // namespace quarn::game
