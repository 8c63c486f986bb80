/*
 * Runs the clock and weather plugins headless and checks what their commands send to the server,
 * what they log, and how messages and ticks change the world. ConsoleApp stands between the test
 * and the network: the app holds the sending end of the command queue and the test reads the other
 * end through sent(). A test writes a message, runs one update so the systems consume it, then
 * inspects the queue, the captured stderr or a resource. Reading the queue also empties it, so
 * what start-up queued has to be drained before an exact count.
 */
#include "world/clock/clock_plugin.hpp"

#include <gtest/gtest.h>

#include "net/bridge.hpp"
#include "shared/console_registry.hpp"
#include "world/camera/orbit_cam_types.hpp"
#include "world/weather/weather_plugin.hpp"
#include "quarn/engine/default_plugins.hpp"
#include "quarn/engine/time.hpp"

namespace quarn::plugins::clock {
namespace {


struct ConsoleApp {
  engine::App app;
  net::NetQueues q = net::make_net_queues();
  ConsoleApp() {
    app.add_plugins(engine::MinimalPlugins{});
    // A fixed step of 0.5 s per update makes the clock's advance exact, whatever the machine's
    // speed.
    app.insert_resource(engine::TimeUpdateStrategy::manual(0.5));
    // The bridge takes the app's two ends of the queues by move; q keeps command_rx, which sent()
    // polls.
    app.insert_resource(net::NetBridge{std::move(q.event_rx), std::move(q.command_tx)});
    app.insert_resource(camera::OrbitCam{});
    app.add_plugins(ClockPlugin{}, weather::WeatherPlugin{});
  }
  std::vector<protocol::AdminCommand> sent() {
    std::vector<protocol::AdminCommand> out;
    while (auto c = q.command_rx.try_recv()) {
      if (auto* send = std::get_if<net::NetCommand::Send>(&c->value)) {
        // Network commands other than Send are dropped here; a Send that carries something other
        // than an Admin message makes std::get throw, which fails the test.
        out.push_back(std::get<protocol::ClientMsg::Admin>(send->msg.value).command);
      }
    }
    return out;
  }
};

TEST(ClockPlugin, DateCommandAsksTheServerAndLeavesTheClock) {
  ConsoleApp a;
  a.app.update();
  // Discards whatever the first update queued, so that the count below covers the date request
  // alone.
  a.sent();
  auto& clock = a.app.world().resource_mut<GameClock>();
  clock.time = 16'812'000.0;
  // A running clock would add 30 in the next update and spoil the exact comparison at the end.
  clock.paused = true;
  engine::write_message(a.app.world(), DateCommand{3, std::nullopt});
  ::testing::internal::CaptureStderr();
  a.app.update();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("richiesta data → giorno 15 mese 3 (al server)"), std::string::npos) << log;
  auto sent = a.sent();
  ASSERT_EQ(sent.size(), 1u);
  const auto& cmd = std::get<protocol::AdminCommand::Clock>(sent[0].value);
  // 16,812,000 is 194 × 86,400 + 50,400 and 6,444,000 is 74 × 86,400 + 50,400: the request moves
  // the day and keeps the time within it.
  EXPECT_EQ(cmd.game_time, 6'444'000.0);
  EXPECT_FALSE(cmd.speed);
  EXPECT_EQ(a.app.world().resource<GameClock>().time, 16'812'000.0) << "paused: the tick wrote nothing";
}

// With the network thread gone nothing reaches the server, and the log says so
// instead of the line of a request that went out.
TEST(ClockPlugin, DateAndWeatherCommandsSayWhenNothingWasSent) {
  const struct {
    console::ConsoleMessage command;
    std::string_view sent, failed;
  } cases[] = {
      {console::ConsoleMessage::of(DateCommand{3, std::nullopt}), "richiesta data → giorno 15 mese 3 (al server)",
       "richiesta data non inviata: la connessione al server è chiusa"},
      {console::ConsoleMessage::of(weather::WeatherCommand{1.1f}), "", "richiesta meteo non inviata: la connessione al server è chiusa"},
      {console::ConsoleMessage::of(weather::WeatherCommand{std::nullopt}), "",
       "richiesta meteo non inviata: la connessione al server è chiusa"},
  };
  for (const auto& c : cases) {
    for (const bool thread_ended : {false, true}) {
      // A fresh app for each pairing of command and thread state, so that neither a closed queue
      // nor a leftover message reaches the next case.
      ConsoleApp a;
      a.app.update();
      a.sent();
      // Marked after the first update, so the app has started with a working queue and loses it
      // before the command is handled.
      if (thread_ended) a.q.command_rx.mark_thread_ended();
      console::ConsoleMessage(c.command).write(a.app.world());
      ::testing::internal::CaptureStderr();
      a.app.update();
      const std::string log = ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(a.sent().size(), thread_ended ? 0u : 1u) << log;
      EXPECT_EQ(log.find(c.failed) != std::string::npos, thread_ended) << log;
      // The weather rows leave this text empty: for them the test checks the failure line and the
      // number of commands sent.
      if (!c.sent.empty()) {
        EXPECT_EQ(log.find(c.sent) != std::string::npos, !thread_ended) << log;
      }
    }
  }
}

TEST(ClockPlugin, TickUsesTheFrameTime) {
  ConsoleApp a;
  a.app.update();
  const double before = a.app.world().resource<GameClock>().time;
  a.app.update();
  // A step of 0.5 s gives 30 units of game time, a rate of 60 per real second at the default
  // speed.
  EXPECT_DOUBLE_EQ(a.app.world().resource<GameClock>().time, before + 30.0);
}

TEST(WeatherPlugin, WeatherCommandsGoToTheServerForThePointUnderTheCamera) {
  ConsoleApp a;
  // Latitude 0 and longitude 0 point along +Z, hence the z of 1 expected below.
  a.app.world().resource_mut<camera::OrbitCam>().lat = 0.0;
  a.app.world().resource_mut<camera::OrbitCam>().lon = 0.0;
  engine::write_message(a.app.world(), weather::WeatherCommand{1.1f});
  engine::write_message(a.app.world(), weather::WeatherCommand{std::nullopt});
  a.app.update();
  auto sent = a.sent();
  // Both messages are handled in one update and keep their order, storm first. There was no drain
  // before, so this also requires that start-up sends no admin command.
  ASSERT_EQ(sent.size(), 2u);
  const auto& storm = std::get<protocol::AdminCommand::Weather>(sent[0].value);
  EXPECT_NEAR(storm.at.z, 1.0, 1e-12);
  EXPECT_EQ(storm.rain, 1.1f);
  EXPECT_FALSE(std::get<protocol::AdminCommand::Weather>(sent[1].value).rain);
}

TEST(WeatherPlugin, SyncKeepsFourCellsAndAnEmptyListClears) {
  ConsoleApp a;
  weather::WeatherSync six;
  // Strengths run from 0.1 to 0.6. The fourth is 0.1f × 4, an exact scaling by a power of two, so
  // comparing it with 0.4f by equality holds.
  for (int i = 0; i < 6; ++i) six.cells.push_back({{0, 0, 1}, 0.1f * float(i + 1)});
  engine::write_message(a.app.world(), six);
  a.app.update();
  const auto& cells = a.app.world().resource<weather::Weather>().cells;
  EXPECT_EQ(cells[3].strength, 0.4f);
  engine::write_message(a.app.world(), weather::WeatherSync{});
  a.app.update();
  for (const auto& c : a.app.world().resource<weather::Weather>().cells) EXPECT_EQ(c, weather::WeatherCell{});
}

}  // namespace
}  // namespace quarn::plugins::clock
