// What needs a display and the GPU (ctest runs these under xvfb-run, on lavapipe):
// the client executable itself in a scripted single-player run, and what the
// sign-in screen draws.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>

#include "fake_account_service.hpp"
#include "flow/servers/server_list_plugin.hpp"
#include "game_assets.hpp"
#include "kit/ui/menu_kit.hpp"
#include "loopback_client.hpp"
#include "run_client.hpp"
#include "test_client.hpp"
#include "zbar.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/engine/image.hpp"
#include "quarn/engine/input.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/ui/text.hpp"
#include "quarn/engine/window.hpp"

namespace quarn::game {
namespace {

using namespace std::chrono_literals;
namespace ui = engine::ui;

bool have_display() { return std::getenv("DISPLAY") != nullptr; }

// A stored account, so that the client starts signed in.
void store_account(const std::filesystem::path& dir) {
  ASSERT_TRUE(core::write_file_atomic(dir / "account.json",
                                      std::string_view(R"({"token": "tok-42", "username": "Ada"})"), 0600));
}

// Where `text` first appears after `from`, and its whole line.
struct LogHit {
  std::size_t at = std::string::npos;
  std::string line;
  explicit operator bool() const { return at != std::string::npos; }
};
LogHit find_line(const std::string& out, std::string_view text, std::size_t from = 0) {
  LogHit hit;
  hit.at = out.find(text, from);
  if (!hit) return hit;
  const std::size_t begin = out.rfind('\n', hit.at) == std::string::npos ? 0 : out.rfind('\n', hit.at) + 1;
  hit.line = out.substr(begin, out.find('\n', hit.at) - begin);
  return hit;
}
// The engine time a line carries ("(tempo motore 12.5 s)"), exactly as the
// client printed it.
std::optional<float> engine_time(const std::string& line) {
  constexpr std::string_view prefix = "(tempo motore ";
  const std::size_t at = line.find(prefix);
  if (at == std::string::npos) return std::nullopt;
  char* end = nullptr;
  const float t = std::strtof(line.c_str() + at + prefix.size(), &end);
  if (end == line.c_str() + at + prefix.size() || std::string_view(end).substr(0, 3) != " s)") return std::nullopt;
  return t;
}
// The last `count` lines of a run's output: enough to see why it stopped,
// short enough that a failure's own message stays in view.
std::string last_lines(const std::string& out, std::size_t count = 60) {
  std::size_t at = out.size();
  for (std::size_t n = 0; n <= count && at != std::string::npos && at > 0; ++n) at = out.rfind('\n', at - 1);
  return at == std::string::npos ? out : out.substr(at + 1);
}
// The first number after `prefix` in a line.
long number_after(const std::string& line, std::string_view prefix) {
  const std::size_t at = line.find(prefix);
  return at == std::string::npos ? -1 : std::strtol(line.c_str() + at + prefix.size(), nullptr, 10);
}

// The scripted single-player run: the real executable over the tools' assets
// founds its capital by itself, asks for troops and marches them, with rigs
// near the start view and an automatic screenshot. QUARN_TEST_SCREENSHOT_DIR
// keeps that screenshot as sp_capital.png.
TEST(DisplayClient, SinglePlayerFoundsTheCapitalSpawnsTroopsAndMarchesThem) {
  if (!have_display()) GTEST_SKIP() << "no display";
  core::TestDir work;
  ASSERT_TRUE(testing::write_game_assets(work.path() / "assets"));
  core::EnvGuard env;
  env.set("XDG_CONFIG_HOME", (work.path() / "config").string());
  env.set("QUARN_API_URL", "http://127.0.0.1:1");
  env.set("QUARN_NO_UPDATE_CHECK", "1");
  env.set("QUARN_VK_VALIDATION", "1");
  env.set("QUARN_AUTOPLACE", "1");
  env.set("QUARN_AUTOTROOPS", "20");
  env.set("QUARN_CULL_DEBUG", "1");
  // The planet's territory for seed 1 lies at its spawn point.
  env.set("QUARN_START", fmt::format("{},{},350", worldgen::kSpawnLatDeg, worldgen::kSpawnLonDeg));
  env.set("QUARN_AUTOSHOT", "12");
  const std::filesystem::path shot = work.path() / "screenshots" / "auto.png";
  const std::string march = "QUARN_AUTOTROOPS: ordine di marcia per ";
  const std::string cull = "[cull] rig attivi ";
  std::string output;
  const bool done = testing::run_client_until(
      {QUARN_BINARY, "--sp"},
      [&](const std::string& out) {
        const LogHit m = find_line(out, march);
        return m && find_line(out, cull, m.at) && out.find("autoshot: cam pos") != std::string::npos &&
               std::filesystem::exists(shot);
      },
      output, 150s, work.path());
  ASSERT_TRUE(done) << "the run did not get through in time; its last lines:\n" << last_lines(output);
  EXPECT_EQ(output.find("[asset] "), 0u) << "the asset line comes first";

  const LogHit accepted = find_line(output, "ingresso accettato: mondo con seme 517194");
  const LogHit veins = find_line(output, "vene generate (client): ");
  const LogHit territory = find_line(output, "territorio assegnato a ");
  const LogHit autoplace = find_line(output, "QUARN_AUTOPLACE: capitale fondata al centro del territorio");
  const LogHit founded = find_line(output, "ha fondato la capitale");
  const LogHit started = find_line(output, "partita avviata");
  const LogHit spawn = find_line(output, "QUARN_AUTOTROOPS: spawn 20 soldati");
  const LogHit marched = find_line(output, march);
  for (const LogHit* h : {&accepted, &veins, &territory, &autoplace, &founded, &started, &spawn, &marched}) {
    ASSERT_TRUE(*h) << "a line is missing; the run's last lines:\n" << last_lines(output);
  }
  EXPECT_GT(number_after(veins.line, "vene generate (client): "), 0) << veins.line;
  // The territory at the start view (the camera's rigs depend on it).
  float lat = 0.0f, lon = 0.0f;
  const std::size_t lat_at = territory.line.find(": lat ");
  ASSERT_NE(lat_at, std::string::npos) << territory.line;
  ASSERT_EQ(std::sscanf(territory.line.c_str() + lat_at, ": lat %f lon %f", &lat, &lon), 2) << territory.line;
  EXPECT_NEAR(lat, worldgen::kSpawnLatDeg, 0.5);
  EXPECT_NEAR(lon, worldgen::kSpawnLonDeg, 0.5);
  // The client's join line comes before its vein list; the server logs the
  // territory from its own thread, before or after the client's lines. Both
  // come before loading ends and the capital is founded; the server starts
  // the game and then reports the founding. The client logs its request once
  // it is sent, so the server's answer may be logged first: only the client's
  // own later lines are ordered after it.
  EXPECT_LT(accepted.at, veins.at) << accepted.line << "\n" << veins.line;
  EXPECT_LT(veins.at, autoplace.at) << veins.line << "\n" << autoplace.line;
  EXPECT_LT(territory.at, autoplace.at) << territory.line << "\n" << autoplace.line;
  EXPECT_LT(autoplace.at, spawn.at) << autoplace.line << "\n" << spawn.line;
  EXPECT_LT(started.at, founded.at) << started.line << "\n" << founded.line;
  EXPECT_LT(founded.at, spawn.at) << founded.line << "\n" << spawn.line;
  EXPECT_LT(spawn.at, marched.at) << spawn.line << "\n" << marched.line;
  // The wait runs on the engine's clock, which both lines carry (the log's own
  // stamps are taken later within a frame, and a loaded host stretches that).
  const std::optional<float> spawned_at = engine_time(spawn.line), marched_at = engine_time(marched.line);
  ASSERT_TRUE(spawned_at && marched_at) << spawn.line << "\n" << marched.line;
  EXPECT_GT(*marched_at - *spawned_at, 8.0f) << spawn.line << "\n" << marched.line;
  EXPECT_GE(number_after(marched.line, march), 21) << "twenty soldiers and the villagers: " << marched.line;
  const LogHit rigs = find_line(output, cull, spawn.at);
  EXPECT_GT(number_after(rigs.line, cull), 0) << rigs.line;
  const LogHit vulkan = find_line(output, "vulkan:");
  EXPECT_FALSE(vulkan) << "the validation layer is silent: " << vulkan.line;

  const auto bytes = core::read_file(shot);
  ASSERT_TRUE(bytes.ok());
  const auto image = engine::decode_image(*bytes);
  ASSERT_TRUE(image.ok()) << image.error().what();
  std::set<std::uint32_t> colours;
  for (std::size_t i = 0; i + 3 < image->data.size(); i += 4) {
    colours.insert(std::uint32_t(image->data[i]) << 16 | std::uint32_t(image->data[i + 1]) << 8 | image->data[i + 2]);
  }
  EXPECT_GT(colours.size(), 64u) << "the screenshot shows the planet";
  if (const char* keep = std::getenv("QUARN_TEST_SCREENSHOT_DIR")) {
    static_cast<void>(core::write_file_atomic(std::filesystem::path(keep) / "sp_capital.png", *bytes));
  }
}

TEST(DisplayLogin, TheSignInScreenDrawsACodeAPhoneCanRead) {
  if (!have_display()) GTEST_SKIP() << "no display";
  testing::FakeAccountService service;
  const std::string verify_url = service.base_url() + "/link?code=WXYZ-1234";
  service.answer("/api/link/start", {{200, R"({"deviceCode": "d", "userCode": "WXYZ-1234", "verifyUrl": ")" +
                                                verify_url + R"(", "pollIntervalSeconds": 30})"}});
  testing::Client c(service.base_url(), {"quarn"}, {}, /*render=*/true);
  ASSERT_TRUE(c.run_until([&] { return c.text_shown("WXYZ-1234"); }, 30s));
  for (int i = 0; i < 3; ++i) c.app.update();  // the layout and the image upload settle
  auto& renderer = *c.w().resource_mut<engine::render::RenderContext>().renderer;
  auto pixels = renderer.read_pixels();
  ASSERT_TRUE(pixels) << pixels.error().what();
  EXPECT_EQ(testing::zbar_decode(pixels->width, pixels->height, pixels->rgba), verify_url);
  if (const char* keep = std::getenv("QUARN_TEST_SCREENSHOT_DIR")) {
    (void)engine::render::write_png(std::filesystem::path(keep) / "sign_in.png", *pixels);
  }
}

// The sign-in failure's "⚠" is missing from the interface font: it is drawn
// from the fallback font, with ink of its own where it stands on screen.
TEST(DisplayLogin, TheFailurePrefixIsDrawnFromTheFallbackFont) {
  if (!have_display()) GTEST_SKIP() << "no display";
  testing::Client c("http://127.0.0.1:1", {"quarn"}, {}, /*render=*/true);
  engine::Entity failure;
  ASSERT_TRUE(c.run_until([&] {
    for (auto [e, text] : c.w().query<engine::Entity, ui::Text>()) {
      if (text.value.starts_with("\u26A0 ")) failure = e;
    }
    return !failure.is_null();
  }, 30s));
  for (int i = 0; i < 3; ++i) c.app.update();
  const auto& info = *c.w().get<ui::TextLayoutInfo>(failure);
  ASSERT_FALSE(info.shaped.glyphs.empty());
  EXPECT_NE(info.shaped.glyphs[0].glyph, 0u) << "drawn as the font's empty box";
  EXPECT_NE(info.shaped.glyphs[0].face, info.shaped.face) << "not from the fallback font";
  ASSERT_FALSE(info.glyphs.empty());
  const ui::ComputedNode& node = *c.w().get<ui::ComputedNode>(failure);
  const ui::PositionedGlyph& g = info.glyphs[0];
  const glm::vec2 origin = node.position + glm::vec2(node.border.x + node.padding.x, node.border.z + node.padding.z);
  auto& renderer = *c.w().resource_mut<engine::render::RenderContext>().renderer;
  auto pixels = renderer.read_pixels();
  ASSERT_TRUE(pixels) << pixels.error().what();
  // The glyph's box on screen holds the symbol's ink over the panel: more than
  // a few colours, and dark strokes among light ones.
  std::set<std::uint32_t> colours;
  const int x0 = static_cast<int>(origin.x + g.position.x), y0 = static_cast<int>(origin.y + g.position.y);
  for (int y = y0; y < y0 + static_cast<int>(g.size.y); ++y) {
    for (int x = x0; x < x0 + static_cast<int>(g.size.x); ++x) {
      if (x < 0 || y < 0 || x >= static_cast<int>(pixels->width) || y >= static_cast<int>(pixels->height)) continue;
      const std::uint8_t* p = &pixels->rgba[(static_cast<std::size_t>(y) * pixels->width + x) * 4];
      colours.insert(std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]);
    }
  }
  EXPECT_GT(colours.size(), 8u);
  if (const char* keep = std::getenv("QUARN_TEST_SCREENSHOT_DIR")) {
    (void)engine::render::write_png(std::filesystem::path(keep) / "sign_in_failed.png", *pixels);
  }
}

// Colours in a frame: a screen of text, buttons and panels has many; a frame
// that lost its interface has one or two.
std::size_t distinct_colours(const engine::render::Pixels& p) {
  std::set<std::uint32_t> seen;
  for (std::size_t i = 0; i + 3 < p.rgba.size(); i += 4) {
    seen.insert(std::uint32_t(p.rgba[i]) << 16 | std::uint32_t(p.rgba[i + 1]) << 8 | p.rgba[i + 2]);
  }
  return seen.size();
}

double share_of_pixels_changed(const engine::render::Pixels& a, const engine::render::Pixels& b) {
  if (a.rgba.size() != b.rgba.size() || a.rgba.empty()) return 1.0;
  std::size_t changed = 0;
  for (std::size_t i = 0; i + 3 < a.rgba.size(); i += 4) {
    if (std::memcmp(&a.rgba[i], &b.rgba[i], 3) != 0) ++changed;
  }
  return double(changed) / double(a.rgba.size() / 4);
}

// The main menu, the server list with a loopback server's ping, and the
// loading screen after Join, each as it reaches the pixels.
// QUARN_TEST_SCREENSHOT_DIR keeps the three frames as PNG files.
TEST(DisplayScreens, MenuServerListAndLoadingAreDrawn) {
  if (!have_display()) GTEST_SKIP() << "no display";
  auto server = server::testing::start_loopback_server();
  testing::FakeAccountService service;
  service.answer("/api/servers",
                 {{200, fmt::format(R"({{"servers": [{{"name": "Alba", "region": "EU", "host": "127.0.0.1",
                    "port": {}, "players": 0, "maxPlayers": 8, "protocolVersion": 10, "passwordRequired": false}}]}})",
                                    server.local_addr().port())}});
  service.answer("/api/players/me", {{200, R"({"username": "Ada"})"}});
  testing::Client c(
      service.base_url(), {"quarn"},
      store_account, /*render=*/true);
  auto& renderer = *c.w().resource_mut<engine::render::RenderContext>().renderer;
  const char* keep = std::getenv("QUARN_TEST_SCREENSHOT_DIR");
  auto frame = [&](const char* name) {
    for (int i = 0; i < 3; ++i) c.app.update();  // the layout and the fonts settle
    auto pixels = renderer.read_pixels();
    EXPECT_TRUE(pixels) << name << ": " << pixels.error().what();
    if (!pixels) return engine::render::Pixels{};
    EXPECT_GT(distinct_colours(*pixels), 16u) << name;
    if (keep) (void)engine::render::write_png(std::filesystem::path(keep) / (std::string(name) + ".png"), *pixels);
    return *pixels;
  };
  ASSERT_TRUE(c.run_until([&] { return c.text_shown("Signed in as Ada"); }, 30s));
  const auto menu_frame = frame("main_menu");
  ASSERT_TRUE(c.press<menu::Action>([](const menu::Action& a) { return a == menu::Action::Multiplayer; }));
  ASSERT_TRUE(c.run_until([&] { return c.text_shown(" ms"); }, 30s)) << "no ping shown";
  const auto list_frame = frame("server_list");
  ASSERT_TRUE(c.press<servers::Action>([](const servers::Action& a) {
    return a.kind == servers::Action::Kind::Join && a.index == 0;
  }));
  ASSERT_TRUE(c.run_until([&] { return c.state() == AppState::Loading; }, 30s));
  const auto loading_frame = frame("loading");
  EXPECT_GT(share_of_pixels_changed(menu_frame, list_frame), 0.01);
  EXPECT_GT(share_of_pixels_changed(list_frame, loading_frame), 0.01);
}

// Thirty listed servers: every row keeps its height, and the wheel over the
// list brings the last one into view.
// QUARN_TEST_SCREENSHOT_DIR keeps the frame as server_list_end.png.
TEST(DisplayServerList, TheWheelScrollsALongListToItsLastServer) {
  if (!have_display()) GTEST_SKIP() << "no display";
  testing::FakeAccountService service;
  std::string servers;
  for (int i = 1; i <= 30; ++i) {
    if (!servers.empty()) servers += ",";
    servers += fmt::format(R"({{"name": "Server {:02}", "region": "EU", "host": "127.0.0.1", "port": {},
                    "players": {}, "maxPlayers": 8, "protocolVersion": 10, "passwordRequired": false}})",
                           i, 9 + i, i % 8);
  }
  service.answer("/api/servers", {{200, R"({"servers": [)" + servers + "]}"}});
  service.answer("/api/players/me", {{200, R"({"username": "Ada"})"}});
  testing::Client c(
      service.base_url(), {"quarn"},
      store_account, /*render=*/true);
  ASSERT_TRUE(c.run_until([&] { return c.text_shown("Signed in as Ada"); }, 30s));
  ASSERT_TRUE(c.press<menu::Action>([](const menu::Action& a) { return a == menu::Action::Multiplayer; }));
  ASSERT_TRUE(c.run_until([&] { return c.text_shown("Server 30"); }, 30s));
  for (int i = 0; i < 3; ++i) c.app.update();

  auto row_of = [&](std::string_view name) {
    for (auto [e, text, parent] : c.w().query<engine::Entity, ui::Text, engine::Parent>()) {
      if (text.value.starts_with(name)) return parent.entity;
    }
    return engine::Entity{};
  };
  auto rect = [&](engine::Entity e) { return c.w().get<ui::ComputedNode>(e)->rect(); };
  const engine::Entity first = row_of("Server 01"), last = row_of("Server 30");
  ASSERT_FALSE(first.is_null());
  ASSERT_FALSE(last.is_null());
  const float scale = 1.0f / c.w().get<ui::ComputedNode>(first)->inverse_scale_factor;
  EXPECT_NEAR(rect(first).size().y, 52.0f * scale, 1.0f);
  EXPECT_NEAR(rect(last).size().y, 52.0f * scale, 1.0f);
  const engine::Entity list = c.w().get<engine::Parent>(first)->entity;
  const ui::PixelRect visible = rect(list);
  EXPECT_GT(rect(last).min.y, visible.max.y) << "the last server starts out of view";

  for (auto window : c.w().query<engine::Mut<engine::Window>>()) {
    window->physical_cursor_position = (rect(first).min + rect(first).max) / 2.0f;
  }
  for (int i = 0; i < 40; ++i) {
    engine::write_message(c.w(), engine::MouseWheel{engine::MouseScrollUnit::Line, 0, -3, {}});
    c.app.update();
  }
  for (int i = 0; i < 3; ++i) c.app.update();
  EXPECT_GT(c.w().get<ui::ScrollPosition>(list)->y, 0.0f);
  EXPECT_LE(rect(last).max.y, visible.max.y + 1.0f) << "the last server is in view";
  EXPECT_GE(rect(last).min.y, visible.min.y);
  EXPECT_LT(rect(first).max.y, visible.min.y + 1.0f) << "the first server scrolled away";

  auto& renderer = *c.w().resource_mut<engine::render::RenderContext>().renderer;
  auto pixels = renderer.read_pixels();
  ASSERT_TRUE(pixels) << pixels.error().what();
  EXPECT_GT(distinct_colours(*pixels), 16u);
  if (const char* keep = std::getenv("QUARN_TEST_SCREENSHOT_DIR")) {
    (void)engine::render::write_png(std::filesystem::path(keep) / "server_list_end.png", *pixels);
  }
}

}  // namespace
}  // namespace quarn::game
