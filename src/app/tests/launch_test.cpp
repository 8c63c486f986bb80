/*
 * Pins down how arguments, environment values and saved graphics settings combine into launch
 * options, application mode, window and preset. The inputs are plain values built in each test, so
 * the results do not depend on the variables set in the process. The last test carries one
 * Settings object through override, save and a further change, so its steps depend on their order.
 */
#include "app/launch.hpp"

#include <gtest/gtest.h>

#include "world/graphics/preset_override.hpp"

namespace quarn::launch {
namespace {

using Args = std::vector<std::string>;
using O = std::optional<std::string>;

TEST(LaunchArgs, FollowTheCommandLineThenTheEnvironment) {
  struct Case {
    Args args;
    LaunchEnv env;
    bool single_player;
    std::optional<std::filesystem::path> balance;
    std::optional<std::string> spectate;
  };
  // The first six rows set --sp against QUARN_DEV, where unset, empty and "0" mean off. Next,
  // --balance falls back to the environment when nothing follows it, but takes even "--sp" as its
  // value, while that same argument still turns single player on. Last, --spectate accepts a
  // numeric IPv4 or bracketed IPv6 address with a port, and a host name gives no address.
  const Case cases[] = {
      {{"quarn", "--sp"}, {"0", O{}}, true, std::nullopt, std::nullopt},
      {{"quarn"}, {"1", O{}}, true, std::nullopt, std::nullopt},
      {{"quarn"}, {" ", O{}}, true, std::nullopt, std::nullopt},
      {{"quarn"}, {"0", O{}}, false, std::nullopt, std::nullopt},
      {{"quarn"}, {"", O{}}, false, std::nullopt, std::nullopt},
      {{"quarn"}, {O{}, O{}}, false, std::nullopt, std::nullopt},
      {{"quarn", "--balance"}, {O{}, "/env.json"}, false, "/env.json", std::nullopt},
      {{"quarn", "--balance", "--sp"}, {O{}, "/env.json"}, true, "--sp", std::nullopt},
      {{"quarn", "--spectate", "10.1.2.3:4433"}, {}, false, std::nullopt, "10.1.2.3:4433"},
      {{"quarn", "--spectate", "[::1]:4433"}, {}, false, std::nullopt, "[::1]:4433"},
      {{"quarn", "--spectate", "server.example:4433"}, {}, false, std::nullopt, std::nullopt},
      {{"quarn", "--spectate"}, {}, false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    LaunchArgs a = parse_launch_args(c.args, c.env);
    EXPECT_EQ(a.single_player, c.single_player) << c.args.back();
    EXPECT_EQ(a.balance, c.balance) << c.args.back();
    // The parsed address is turned back into text, so a row passes only if parsing and formatting
    // agree on the spelling.
    EXPECT_EQ(a.spectate ? std::optional(net::format_socket_address(*a.spectate)) : std::nullopt, c.spectate);
  }
}

TEST(LaunchMode, TheFirstMatchingDecisionWins) {
  // decide_mode looks for --character first, so it wins although --icons stands earlier on the
  // line.
  EXPECT_EQ(decide_mode({"quarn", "--icons", "a", "--character"}).mode, Mode::CharacterDebug);
  auto icons = decide_mode({"quarn", "--icons", "house", "", "warehouse", "--windowed", "x"});
  EXPECT_EQ(icons.mode, Mode::IconRender);
  // The empty name is kept, and the list ends at --windowed, so "x" after it is not picked up.
  EXPECT_EQ(icons.icon_names, (std::vector<std::string>{"house", "", "warehouse"}));
  auto editor = decide_mode({"quarn", "--composite", "-x"});
  EXPECT_EQ(editor.mode, Mode::CompositeEditor);
  // "-x" starts with a dash and is not taken as the file, yet the editor mode is still chosen.
  EXPECT_FALSE(editor.composite_file);
  EXPECT_EQ(decide_mode({"quarn", "--composite", "a.json"}).composite_file, "a.json");
  EXPECT_EQ(decide_mode({"quarn", "--Character"}).mode, Mode::Game);
}

TEST(GameWindow, IsWindowedWithTheSavedSizeUnlessBorderless) {
  net::GraphicsConfig g;
  g.resolution = std::pair<std::uint32_t, std::uint32_t>(1920, 1080);
  g.display_mode = net::DisplayMode::Borderless;
  g.vsync = false;
  engine::Window w = game_window(g);
  EXPECT_EQ(w.title, "Quarn");
  EXPECT_EQ(w.mode, engine::WindowMode::Windowed);
  // The saved 1920 is ignored for Borderless, so this is the Window type's own default width.
  EXPECT_EQ(w.resolution.physical_width, 1280u);
  EXPECT_EQ(w.present_mode, engine::PresentMode::AutoNoVsync);
  g.display_mode = net::DisplayMode::Windowed;  // what --windowed does
  w = game_window(g);
  EXPECT_EQ(w.resolution.physical_width, 1920u);
  EXPECT_EQ(w.resolution.physical_height, 1080u);
}

TEST(PresetOverride, TakesTheArgumentThenTheEnvironment) {
  using plugins::graphics::preset_override;
  EXPECT_EQ(preset_override({"q", "--preset", " ULTRA "}, "low"), net::GraphicsPreset::Ultra);
  // An argument that names no preset falls through to the environment instead of cancelling the
  // override.
  EXPECT_EQ(preset_override({"q", "--preset", "bogus"}, "med"), net::GraphicsPreset::Medium);
  EXPECT_EQ(preset_override({"q", "--preset"}, "Potato"), net::GraphicsPreset::Potato);
  EXPECT_EQ(preset_override({"q"}, "nope"), std::nullopt);
  EXPECT_EQ(preset_override({"q"}, std::nullopt), std::nullopt);
  EXPECT_EQ(preset_override({"q", "--preset", "ultra"}, "potato"), net::GraphicsPreset::Ultra);
  EXPECT_EQ(preset_override({"q", "--preset=high"}, std::nullopt), std::nullopt) << "no joined form";
}

// A forced preset and --windowed are shown for the run, and a later save
// still writes what the file held; a preset chosen since is saved as chosen.
TEST(PresetOverride, RunOnlyOverridesAreNotSaved) {
  net::Settings s;
  s.first_run = false;
  net::apply_preset(s.graphics, net::GraphicsPreset::High);
  s.graphics.display_mode = net::DisplayMode::Fullscreen;
  plugins::graphics::apply_run_overrides(s, {"q", "--windowed", "--preset", "medium"}, std::nullopt);
  EXPECT_EQ(s.graphics.preset, net::GraphicsPreset::Medium);
  EXPECT_EQ(s.graphics.display_mode, net::DisplayMode::Windowed);
  // The round trip through JSON shows what a save would hold: High and Fullscreen from before the
  // overrides, while s itself still shows Medium and Windowed.
  auto saved = net::settings_from_json(net::settings_to_json(s));
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->graphics.preset, net::GraphicsPreset::High);
  EXPECT_EQ(saved->graphics.display_mode, net::DisplayMode::Fullscreen);

  net::apply_preset(s.graphics, net::GraphicsPreset::Low);
  saved = net::settings_from_json(net::settings_to_json(s));
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->graphics.preset, net::GraphicsPreset::Low) << "a change of the player's own is saved";

  net::Settings plain;
  plugins::graphics::apply_run_overrides(plain, {"q"}, std::nullopt);
  EXPECT_FALSE(plain.run_only) << "nothing forced, nothing marked";
}

}  // namespace
}  // namespace quarn::launch
