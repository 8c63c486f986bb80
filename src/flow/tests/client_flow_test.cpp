// The whole client without a window: sign-in against a fake account service,
// the server list with a real loopback server, single-player.

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "fake_account_service.hpp"
#include "flow/local_server.hpp"
#include "flow/login/login_plugin.hpp"
#include "flow/servers/server_list_plugin.hpp"
#include "kit/ui/menu_kit.hpp"
#include "loopback_client.hpp"
#include "net/account.hpp"
#include "net/registry.hpp"
#include "shared/app_state.hpp"
#include "shared/session.hpp"
#include "test_client.hpp"
#include "zbar.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/engine/ui/interaction.hpp"
#include "quarn/engine/ui/text.hpp"

namespace quarn::game {
namespace {

namespace fs = std::filesystem;
namespace ui = engine::ui;
using Answer = testing::FakeAccountService::Answer;
using testing::Client;

// The sign-in screen's QR image scaled up eight times over white, as a phone's camera would see it.
std::string decode_qr_image(const engine::Image& qr) {
  // Output pixel 17 reads source pixel 17 / 8 = 2, so each source pixel becomes a sharp block of 8
  // by 8. The width serves for both sides, as a QR code is square.
  constexpr std::uint32_t kScale = 8;
  const std::uint32_t side = qr.width * kScale;
  // Every byte starts at 255, which is opaque white; the loop only has to paint the dark modules.
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(side) * side * 4, 255);
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) {
      // Alpha, not colour, marks a dark module. Only the three colour bytes are cleared, so the
      // result stays opaque.
      if ((*qr.pixel(x / kScale, y / kScale))[3] == 255) {
        std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * side + x) * 4];
        p[0] = p[1] = p[2] = 0;
      }
    }
  }
  return testing::zbar_decode(side, side, rgba);
}

TEST(ClientFlow, DeviceLinkSignInStoresTheAccountAndOpensTheMainMenu) {
  // Declared before the client, so it is destroyed after it and can answer for as long as the
  // client runs.
  testing::FakeAccountService service;
  const std::string verify_url = "https://accounts.example/link?code=QRST-7788";
  service.answer("/api/link/start", {{200, R"({"deviceCode": "dev-1", "userCode": "QRST-7788", "verifyUrl": ")" +
                                                verify_url + R"(", "pollIntervalSeconds": 1})"}});
  // The first poll leaves the sign-in pending and a later one approves it, so the client has to
  // keep asking, and the code has time to appear on screen.
  service.answer("/api/link/poll", {{200, R"({"status": "pending"})"},
                                    {200, R"({"status": "approved", "token": "tok-42", "username": "Ada"})"}});
  Client c(service.base_url());
  std::optional<std::string> decoded;
  ASSERT_TRUE(c.run_until([&] {
    // The QR image is recognised by its node's width of 208 px, so a change of that size in the
    // layout must be made here too. The asset lookup may give nothing yet; the loop then simply
    // tries again on the next frame.
    for (auto [node, image] : c.w().query<ui::Node, ui::ImageNode>()) {
      if (node.width == ui::px(208)) {
        if (const engine::Image* img = c.w().resource<engine::Assets<engine::Image>>().get(image.image)) {
          decoded = decode_qr_image(*img);
        }
      }
    }
    return decoded.has_value();
  })) << "the QR code was never shown";
  EXPECT_EQ(*decoded, verify_url);
  EXPECT_TRUE(c.text_shown("QRST-7788"));
  EXPECT_TRUE(c.text_shown("Expires in "));
  ASSERT_TRUE(c.run_until([&] { return c.state() == AppState::MainMenu; }));
  const fs::path file = c.config.path() / "quarn-game" / "account.json";
  // The file is compared byte for byte, including its indentation. A missing file becomes an empty
  // string and fails the comparison rather than the read.
  EXPECT_EQ(core::read_text_file(file).value_or(""), "{\n  \"token\": \"tok-42\",\n  \"username\": \"Ada\"\n}");
  // Masked to the permission bits, this must be exactly 0600, since the file holds the sign-in
  // token.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // The state changes before the menu's texts can be relied on, so one more frame runs first.
  c.app.update();
  EXPECT_TRUE(c.text_shown("Signed in as Ada"));
}

TEST(ClientFlow, TheServerListPingsAListedServerAndJoinReachesLoading) {
  auto server = server::testing::start_loopback_server();
  testing::FakeAccountService service;
  // Alba points at the running loopback server, so it can be pinged and joined. Vecchio announces
  // protocol 9 instead of 10 and must be marked as a different version. Doubled braces are literal
  // ones for fmt; the lone pair takes the port.
  const std::string listing = fmt::format(
      R"({{"servers": [{{"name": "Alba", "region": "EU", "host": "127.0.0.1", "port": {}, "players": 0,
           "maxPlayers": 8, "protocolVersion": 10, "passwordRequired": false}},
         {{"name": "Vecchio", "region": "APAC", "host": "127.0.0.1", "port": 1, "players": 2, "maxPlayers": 8,
           "protocolVersion": 9, "passwordRequired": false}}]}})",
      server.local_addr().port());
  service.answer("/api/servers", {{200, listing}});
  service.answer("/api/players/me", {{200, R"({"username": "Ada"})"}});
  // Writes a stored account into the client's directory, so that it gets to the main menu without
  // the link sign-in.
  Client c(service.base_url(), {"quarn"}, [](const fs::path& dir) {
    ASSERT_TRUE(core::write_file_atomic(dir / "account.json",
                                        std::string_view(R"({"token": "tok-42", "username": "Ada"})"), 0600));
  });
  ASSERT_TRUE(c.run_until([&] { return c.state() == AppState::MainMenu; }));
  // The state alone does not mean that the button exists, so the test waits for its text before
  // pressing.
  ASSERT_TRUE(c.run_until([&] { return c.text_shown("Multiplayer"); }));
  ASSERT_TRUE(c.press<menu::Action>([](const menu::Action& a) { return a == menu::Action::Multiplayer; }));
  ASSERT_TRUE(c.run_until([&] { return c.state() == AppState::ServerList; }));
  ASSERT_TRUE(c.run_until([&] { return c.text_shown(" ms"); })) << "no ping shown";
  EXPECT_TRUE(c.text_shown("Alba\nEurope"));
  EXPECT_TRUE(c.text_shown("different\nversion"));
  ASSERT_TRUE(c.press<servers::Action>([](const servers::Action& a) {
    // Index 0 is Alba, the first entry of the listing.
    return a.kind == servers::Action::Kind::Join && a.index == 0;
  }));
  ASSERT_TRUE(c.run_until([&] { return c.state() == AppState::Loading; }));
  const Session& s = c.w().resource<Session>();
  // The seed comes from the server's welcome, so matching the default configuration shows that the
  // join really got an answer.
  EXPECT_EQ(s.welcome->seed, server::ServerConfig{}.world_seed);
  EXPECT_TRUE(c.text_shown("Preparing the world"));
}

TEST(ClientFlow, AServersPingRewritesItsRowAndRebuildsNothing) {
  testing::FakeAccountService service;
  std::string servers;
  for (int i = 1; i <= 3; ++i) {
    if (!servers.empty()) servers += ",";
    // The number i serves as name, port and player count, so each row has its own text and its own
    // address.
    servers += fmt::format(R"({{"name": "S{}", "region": "EU", "host": "127.0.0.1", "port": {}, "players": {},
                    "maxPlayers": 8, "protocolVersion": 10, "passwordRequired": false}})", i, i, i);
  }
  service.answer("/api/servers", {{200, R"({"servers": [)" + servers + "]}"}});
  Client c(service.base_url());
  // No account is stored, so either screen will do as a starting point; the next line jumps to the
  // list without going through the menu.
  ASSERT_TRUE(c.run_until([&] { return c.state() == AppState::Login || c.state() == AppState::MainMenu; }));
  c.w().resource_mut<engine::NextState<AppState>>().set(AppState::ServerList);
  ASSERT_TRUE(c.run_until([&] { return c.text_shown("S3\nEurope"); }));
  // Lets the rows settle, so that late changes from opening the list are not mistaken for changes
  // caused by the ping.
  for (int i = 0; i < 3; ++i) c.app.update();
  auto screen = [&] {
    std::map<std::string, engine::Entity> texts;
    // Keyed by text, so if two entities show the same words only the last one visited is kept.
    for (auto [e, t] : c.w().query<engine::Entity, ui::Text>()) texts[t.value] = e;
    return texts;
  };
  const auto before = screen();
  auto& browser = c.w().resource_mut<net::ServerBrowser>();
  // The ping is written by hand for the second entry, S2, which has 2 of 8 players: its text must
  // become "2/8" over "42 ms". Pings are looked up by address, not by row.
  browser.pings[*net::entry_address(browser.servers.at(1))] = 42;
  // A single frame has to be enough for the row to show it.
  c.app.update();
  const auto after = screen();
  ASSERT_TRUE(after.count("2/8\n42 ms")) << "the ping is shown";
  // Every other text is the entity it was: nothing was despawned and spawned again.
  for (const auto& [text, entity] : after) {
    // This text is new by design, so it has no counterpart in the earlier snapshot.
    if (text == "2/8\n42 ms") continue;
    ASSERT_TRUE(before.count(text)) << text;
    EXPECT_EQ(before.at(text), entity) << text;
  }
}

TEST(ClientFlow, SinglePlayerStartsTheEmbeddedServerAndReachesLoading) {
  // Single-player must get through without an account service, so the address given here is not
  // meant to answer.
  Client c("http://127.0.0.1:1", {"quarn", "--sp"});
  ASSERT_TRUE(c.run_until([&] { return c.state() == AppState::Loading; }, std::chrono::seconds(30)));
  // The welcome is filled in by the time Loading is reached, and the LocalServer resource shows
  // that the server runs inside this process.
  EXPECT_EQ(c.w().resource<Session>().welcome->seed, 517194u);
  EXPECT_TRUE(c.w().contains_resource<LocalServer>());
}

}  // namespace
}  // namespace quarn::game
