// The preset detection in the running game: the client under a virtual
// display on lavapipe (a software renderer) with a fresh configuration folder.

#include <gtest/gtest.h>

#include <cstdlib>

#include "env_guard.hpp"
#include "planet_app.hpp"
#include "run_client.hpp"
#include "settings/settings.hpp"
#include "test_dir.hpp"

namespace quarn::plugins::graphics {
namespace {

using namespace std::chrono_literals;

// A client installation of its own for one test: a synthetic planet, a configuration folder that
// doesn't exist yet and a controlled environment. The folder is declared before the environment
// guard, so it is created first and destroyed last.
struct Client {
  core::TestDir work;
  core::EnvGuard env;
  Client() {
    EXPECT_TRUE(testing::write_synthetic_planet(work.path() / "assets"));
    env.set("XDG_CONFIG_HOME", (work.path() / "config").string());
    env.set("QUARN_API_URL", "http://127.0.0.1:1");
    env.set("QUARN_NO_UPDATE_CHECK", "1");
    env.set("QUARN_START", "42.5,11.8,20000");
    // A preset set in the developer's own shell would override both the recommendation and the
    // stored value that these tests check.
    env.unset("QUARN_PRESET");
  }
  std::filesystem::path settings_dir() const { return work.path() / "config" / "quarn-game"; }
  // Runs the game until its output contains the given text, for at most 120 seconds. The output
  // goes to the caller's string, so a failed assertion can print it.
  bool run(std::vector<std::string> args, const std::string& until, std::string& output) {
    args.insert(args.begin(), QUARN_BINARY);
    return quarn::testing::run_client_until(
        args, [&](const std::string& out) { return out.find(until) != std::string::npos; }, output, 120s, work.path());
  }
};

TEST(DisplayGraphicsPresets, FirstRunOnASoftwareRendererChoosesAndSavesPotato) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  Client c;
  std::string out;
  // Waiting for the first-run message is enough, because it reports the choice that the checks
  // below look for.
  ASSERT_TRUE(c.run({"--windowed"}, "[gfx] primo avvio", out)) << out;
  // This line is logged before the adapter is known, so hardware_line prints question marks for
  // the three empty texts.
  EXPECT_NE(out.find("[gfx] hardware: ? (?, ?) · "), std::string::npos) << out;
  EXPECT_NE(out.find("[gfx] GPU: "), std::string::npos) << out;
  EXPECT_NE(out.find("[gfx] primo avvio: preset scelto per questo hardware → Potato"), std::string::npos) << out;
  const net::Settings saved = net::Settings::load_from(c.settings_dir());
  EXPECT_FALSE(saved.first_run) << "the choice was saved";
  // A software renderer has the device type Cpu, which gives Potato. As that is the lowest preset,
  // the memory and core caps can't change the result on any test machine.
  EXPECT_EQ(saved.graphics.preset, net::GraphicsPreset::Potato);
}

TEST(DisplayGraphicsPresets, ForcedPresetLastsOneRun) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  Client c;
  net::Settings stored;
  // With first_run cleared the client has no reason to recommend a preset, so only the forced one
  // can differ from the stored High.
  stored.first_run = false;
  net::apply_preset(stored.graphics, net::GraphicsPreset::High);
  ASSERT_TRUE(stored.save_to(c.settings_dir()).ok());
  std::string out;
  ASSERT_TRUE(c.run({"--windowed", "--preset", "medium"}, "[gfx] preset forzato", out)) << out;
  EXPECT_NE(out.find("[gfx] preset forzato da riga di comando/ambiente: Medium"), std::string::npos) << out;
  EXPECT_EQ(out.find("[gfx] primo avvio"), std::string::npos) << out;
  // The file must still say High: the forced Medium belongs to the run and must not reach the
  // disk.
  EXPECT_EQ(net::Settings::load_from(c.settings_dir()).graphics.preset, net::GraphicsPreset::High);
}

}  // namespace
}  // namespace quarn::plugins::graphics
