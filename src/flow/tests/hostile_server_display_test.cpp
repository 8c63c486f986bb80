// The client against a hostile server (tools/hostile-server), as a player
// would meet it: the real executable under a virtual display joins by direct
// address and is sent the whole table of bad messages. It must stay up, keep
// its memory bounded, and never hand the server the account's token.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string_view>

#include "dev/console/console_plugin.hpp"
#include "env_guard.hpp"
#include "game_assets.hpp"
#include "hostile_server.hpp"
#include "kit/ui/menu_kit.hpp"
#include "run_client.hpp"
#include "shared/console_types.hpp"
#include "test_client.hpp"
#include "test_dir.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/time.hpp"
#include "quarn/engine/ui/node.hpp"
#include "quarn/engine/ui/text.hpp"
#include "quarn/engine/window.hpp"

namespace quarn::game {
namespace {

using namespace std::chrono_literals;
namespace ui = engine::ui;

// The client's frame-rate line (QUARN_FPS_LOG) marks every two seconds of its
// engine's clock: the runs below read memory and end on these, never on the
// wall clock, so a loaded machine only makes them slower.
struct EngineMarks {
  static constexpr std::string_view kMark = "[perf] FPS ";
  static constexpr std::size_t kSecondsEach = 2;
  std::size_t seen = 0;
  std::size_t scanned = 0;
  // Counts the marks the log gained since the last call.
  void read(const std::string& out) {
    for (std::size_t at; (at = out.find(kMark, scanned)) != std::string::npos;) {
      scanned = at + kMark.size();
      ++seen;
    }
  }
};

TEST(DisplayHostileServer, TheClientSurvivesEveryHostileMessageWithBoundedMemory) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  auto server = tools::hostile::HostileServer::start(0, tools::hostile::hostile_cases());
  ASSERT_TRUE(server);
  core::TestDir config;
  core::EnvGuard env;
  env.set("XDG_CONFIG_HOME", config.path().string());
  env.set("QUARN_API_URL", "http://127.0.0.1:1");
  env.set("QUARN_NO_UPDATE_CHECK", "1");
  ASSERT_TRUE(core::write_file_atomic(config.path() / "quarn-game" / "account.json",
                                      std::string_view(R"({"token": "tok-secret", "username": "Ada"})"), 0600));
  const std::string addr = "127.0.0.1:" + std::to_string(server->port());
  env.set("QUARN_FPS_LOG", "1");

  // Memory until six seconds of the client's clock after the table: whatever
  // the server sent is applied or refused, not kept growing.
  std::size_t peak = 0;
  bool alive = true;
  EngineMarks marks;
  std::optional<std::size_t> table_done;  // the mark count when the server had sent its table
  std::string output;
  testing::run_client_watching(
      {QUARN_BINARY, "--spectate", addr},
      [&](pid_t pid, const std::string& out) {
        alive = alive && testing::process_running(pid);
        if (!alive) return true;
        peak = std::max(peak, testing::resident_bytes(pid));
        marks.read(out);
        if (!table_done && server->report().tables_done >= 1) table_done = marks.seen;
        return table_done && marks.seen >= *table_done + 3;
      },
      output, 600s);
  EXPECT_TRUE(alive) << output;
  ASSERT_TRUE(table_done) << "the server never sent its table\n" << output;
  EXPECT_EQ(server->report().hellos_with_token.load(), 0u) << "a direct-address join carried the account's token";
  EXPECT_GE(server->report().hellos_without_token.load(), 1u);
  // The client's own size on lavapipe is some hundreds of MB; what the table
  // could have made it keep is far more (150,000 territories, 84,000
  // settlements, 120,000 queued messages).
  EXPECT_LT(peak, std::size_t{1536} << 20) << output;
  EXPECT_GE(server->report().cases_sent.load(), server->case_count() - 2) << "the session ended early\n" << output;
  EXPECT_EQ(output.find('\x1b'), std::string::npos) << "a control character reached the log";
}

// The window's size in physical pixels (zero without one).
glm::vec2 window_size(testing::Client& c) {
  glm::vec2 size(0.0f);
  for (const engine::Window& w : c.w().query<engine::Window>()) {
    size = {static_cast<float>(w.resolution.physical_width), static_cast<float>(w.resolution.physical_height)};
  }
  return size;
}

// The end of a run's log, for a failure's message.
std::string tail(const std::string& out) { return out.size() > 6000 ? out.substr(out.size() - 6000) : out; }

// What a sustained scenario did to the client.
struct Sustained {
  bool alive = true;
  bool served = false;      // the server kept the session for the whole run
  std::size_t settled = 0;  // resident bytes once the bounds may have filled
  std::size_t last = 0;     // at the end of the run
  std::size_t peak = 0;
  std::string output;       // the client's log
};

// The real client, on a planet of the tools' assets, spectating the hostile
// server while it sends `scenario` (for far longer than the run); memory read
// at `settle` and at `seconds` of the client's clock after it joined.
Sustained run_sustained(const std::string& scenario, std::chrono::seconds seconds, std::chrono::seconds settle) {
  Sustained out;
  auto server = tools::hostile::HostileServer::start(0, tools::hostile::sustained_scenario(scenario, 3600s));
  EXPECT_TRUE(server);
  if (!server) return out;
  EXPECT_EQ(server->case_count(), 1u) << scenario;
  core::TestDir work;
  EXPECT_TRUE(testing::write_game_assets(work.path() / "assets"));
  core::EnvGuard env;
  env.set("XDG_CONFIG_HOME", (work.path() / "config").string());
  env.set("QUARN_API_URL", "http://127.0.0.1:1");
  env.set("QUARN_NO_UPDATE_CHECK", "1");
  env.set("QUARN_FPS_LOG", "1");
  EngineMarks marks;
  std::optional<std::size_t> joined;  // the mark count when the client had connected
  const auto mark_of = [](std::chrono::seconds s) { return static_cast<std::size_t>(s.count()) / EngineMarks::kSecondsEach; };
  testing::run_client_watching(
      {QUARN_BINARY, "--spectate", "127.0.0.1:" + std::to_string(server->port())},
      [&](pid_t pid, const std::string& log) {
        out.alive = out.alive && testing::process_running(pid);
        if (!out.alive) return true;
        const std::size_t now_bytes = testing::resident_bytes(pid);
        out.peak = std::max(out.peak, now_bytes);
        marks.read(log);
        if (!joined && server->report().connections >= 1) joined = marks.seen;
        if (!joined) return false;
        const std::size_t since = marks.seen - *joined;
        if (out.settled == 0 && since >= mark_of(settle)) out.settled = now_bytes;
        out.last = now_bytes;
        // Still in the session the server kept sending to (it counts a session
        // the client left as done), read before the client is ended.
        const bool left = server->report().tables_done >= 1;
        out.served = !left && since >= mark_of(seconds);
        return left || since >= mark_of(seconds);
      },
      out.output, 900s, work.path());
  return out;
}

// Each scenario is a test of its own, so that CTest runs them side by side.
// The client's memory, once its bounds may have filled (20 s of its clock),
// grows by less than 128 MB over the next 44 s of sustained messages: without
// the bounds it grows by several hundred; its log stays under 256 KB (a line per message
// would be megabytes) and says, limited, what it left out (`said`).
void expect_bounded(const std::string& scenario, std::string_view said) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  const Sustained r = run_sustained(scenario, 64s, 20s);
  std::printf("%s: resident %zu MB at 20 s, %zu MB at the end, peak %zu MB; log %zu bytes\n", scenario.c_str(),
              r.settled >> 20, r.last >> 20, r.peak >> 20, r.output.size());
  EXPECT_TRUE(r.alive) << tail(r.output);
  EXPECT_TRUE(r.served) << "the client left the session\n" << tail(r.output);
  ASSERT_GT(r.settled, 0u) << tail(r.output);
  EXPECT_LT(r.last, r.settled + (std::size_t{128} << 20)) << "from " << (r.settled >> 20) << " MB to "
                                                          << (r.last >> 20) << " MB";
  EXPECT_LT(r.peak, std::size_t{1536} << 20);
  EXPECT_LT(r.output.size(), std::size_t{256} << 10) << tail(r.output);
  EXPECT_EQ(r.output.find('\x1b'), std::string::npos) << "a control character reached the log";
  EXPECT_NE(r.output.find(said), std::string::npos) << "no line: " << said << "\n" << tail(r.output);
}

TEST(DisplayHostileServer, EverNewUnitsKeepTheClientBounded) {
  expect_bounded("units-ever-new", "il server manda più di 200000 unità");
}
TEST(DisplayHostileServer, EverNewBuildingsKeepTheClientBounded) {
  expect_bounded("buildings-ever-new", "il server manda più di 131072 edifici");
}
TEST(DisplayHostileServer, EverNewFelledTreesKeepTheClientBounded) {
  expect_bounded("felled-trees-ever-new", "il server manda più di 1000000 alberi abbattuti");
}
TEST(DisplayHostileServer, UndecodableMessagesDoNotFloodTheLog) {
  expect_bounded("undecodable-flood", "righe simili tralasciate)");
}
TEST(DisplayHostileServer, PlacementRefusalsDoNotFloodTheLog) {
  expect_bounded("placement-refusals", "righe simili tralasciate)");
}

// A reply of 900 KB (one line of 100 KB in it) every 500 ms for a minute of
// the client's clock: the console never opens by itself, keeps a few short
// lines, and drawn open its text stays inside the window; the client's memory
// stays flat.
TEST(DisplayHostileServer, ConsoleRepliesStayBoundedAndClosed) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  auto server = tools::hostile::HostileServer::start(0, tools::hostile::sustained_scenario("console-replies", 3600s));
  ASSERT_TRUE(server);
  const std::string addr = "127.0.0.1:" + std::to_string(server->port());
  testing::Client c("http://127.0.0.1:1", {"quarn", "--spectate", addr}, {}, /*render=*/true);
  auto& console = c.w().resource_mut<plugins::console::ConsoleState>();
  ASSERT_TRUE(c.run_until([&] { return !console.lines.empty(); }, 60s)) << "no reply reached the console";
  const double start = c.w().resource<engine::Time>().elapsed;
  std::size_t settled = 0, last = 0, most_bytes = 0;
  bool opened = false;
  c.run_until(
      [&] {
        opened = opened || console.open;
        std::size_t bytes = 0;
        for (const auto& line : console.lines) bytes += line.size();
        most_bytes = std::max(most_bytes, bytes);
        const double since = c.w().resource<engine::Time>().elapsed - start;
        last = testing::resident_bytes(::getpid());
        if (settled == 0 && since > 15.0) settled = last;
        return server->report().tables_done >= 1 || since > 60.0;
      },
      900s);
  EXPECT_EQ(server->report().tables_done.load(), 0u) << "the client left the session";
  EXPECT_FALSE(opened) << "a reply nobody asked for opened the console";
  EXPECT_LE(most_bytes, plugins::console::kConsoleLines * plugins::console::kConsoleLineScalars * 4);
  ASSERT_GT(settled, 0u);
  EXPECT_LT(last, settled + (std::size_t{128} << 20)) << (settled >> 20) << " MB to " << (last >> 20) << " MB";

  c.w().resource_mut<plugins::console::ConsoleState>().open = true;  // as the player's key would
  for (int i = 0; i < 5; ++i) c.app.update();
  for (const engine::Visibility& v : c.w().query<engine::Visibility, engine::With<plugins::console::ConsoleRoot>>()) {
    EXPECT_EQ(v, engine::Visibility::Visible);
  }
  const glm::vec2 window = window_size(c);
  std::size_t texts = 0;
  for (auto [text, node, tag] : c.w().query<ui::Text, ui::ComputedNode, plugins::console::ConsoleTextTag>()) {
    ++texts;
    EXPECT_LT(text.value.size(), std::size_t{16} << 10);
    EXPECT_LE(node.rect().max.y, window.y) << "the console's lines run off the window";
  }
  EXPECT_EQ(texts, 1u);
  auto& renderer = *c.w().resource_mut<engine::render::RenderContext>().renderer;
  auto pixels = renderer.read_pixels();
  ASSERT_TRUE(pixels) << pixels.error().what();
  if (const char* keep = std::getenv("QUARN_TEST_SCREENSHOT_DIR")) {
    (void)engine::render::write_png(std::filesystem::path(keep) / "hostile_console.png", *pixels);
  }
}

// A kick whose reason is a megabyte: the client is back on its main menu, the
// reason cut to a line of the panel and every button inside the window.
TEST(DisplayHostileServer, AKickOfAMegabyteLeavesTheMainMenuWhole) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  auto server = tools::hostile::HostileServer::start(0, tools::hostile::sustained_scenario("kick-of-a-megabyte", 0s));
  ASSERT_TRUE(server);
  const std::string addr = "127.0.0.1:" + std::to_string(server->port());
  testing::Client c("http://127.0.0.1:1", {"quarn", "--spectate", addr}, {}, /*render=*/true);
  ASSERT_TRUE(c.run_until([&] { return c.state() == AppState::MainMenu && c.text_shown("espulso: via"); }, 60s));
  for (int i = 0; i < 5; ++i) c.app.update();  // the layout settles
  std::size_t longest = 0;
  for (const ui::Text& t : c.w().query<ui::Text>()) longest = std::max(longest, t.value.size());
  EXPECT_LT(longest, 2048u) << "the reason reached the menu whole";
  const glm::vec2 window = window_size(c);
  ASSERT_GT(window.x, 0.0f);
  std::size_t buttons = 0;
  for (auto [e, action, node] : c.w().query<engine::Entity, menu::Action, ui::ComputedNode>()) {
    const ui::PixelRect r = node.rect();
    ++buttons;
    EXPECT_GE(r.min.x, 0.0f) << static_cast<int>(action);
    EXPECT_GE(r.min.y, 0.0f) << static_cast<int>(action);
    EXPECT_LE(r.max.x, window.x) << static_cast<int>(action);
    EXPECT_LE(r.max.y, window.y) << static_cast<int>(action);
    EXPECT_GT(r.size().x, 0.0f);
  }
  EXPECT_GE(buttons, 3u) << "single player, settings and quit";
  auto& renderer = *c.w().resource_mut<engine::render::RenderContext>().renderer;
  auto pixels = renderer.read_pixels();
  ASSERT_TRUE(pixels) << pixels.error().what();
  if (const char* keep = std::getenv("QUARN_TEST_SCREENSHOT_DIR")) {
    (void)engine::render::write_png(std::filesystem::path(keep) / "hostile_kick_menu.png", *pixels);
  }
}

}  // namespace
}  // namespace quarn::game
