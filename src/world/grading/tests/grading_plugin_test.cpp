// "/lut" typed in the console, with and without the grading tables: the reply
// says what happened, and only a grading that exists is switched.

#include "world/grading/grading_plugin.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "dev/console/console_line.hpp"
#include "shared/console_registry.hpp"
#include "test_dir.hpp"
#include "world/camera/orbit_cam_types.hpp"
#include "world/clock/clock_types.hpp"
#include "quarn/engine/default_plugins.hpp"

namespace quarn::plugins::grading {
namespace {

namespace fs = std::filesystem;

// A grading app built in a folder of its own, which holds `tables`.
struct LutApp {
  void build(const std::vector<const char*>& tables, bool image_store = true) {
    for (const char* path : tables) {
      fs::create_directories((dir.path() / path).parent_path());
      std::ofstream out(dir.path() / path);
      out << "LUT_3D_SIZE 2\n";
      for (int i = 0; i < 8; ++i) out << "1 0 0\n";
    }
    fs::current_path(dir.path());
    app.add_plugins(engine::MinimalPlugins{});
    if (image_store) app.add_plugins(engine::AssetPlugin{}, engine::ImagePlugin{});
    app.init_resource<camera::OrbitCam>().init_resource<clock::GameClock>();
    app.add_plugins(LutGradingPlugin{});
    fs::current_path(cwd);
  }
  // Types the line into the console, as a player does, and runs a frame.
  std::string type(std::string_view line) {
    console::ConsoleState state;
    state.open = true;
    std::vector<console::ConsoleMessage> out;
    console::run_line(app.world().resource<console::ConsoleRegistry>(), state, line, 0, out);
    for (auto& m : out) std::move(m).write(app.world());
    app.update();
    return state.lines.empty() ? std::string() : state.lines.back();
  }

  core::TestDir dir;
  fs::path cwd = fs::current_path();
  engine::App app;
};

TEST(LutCommand, SwitchesTheGradingWhenTheTablesAreThere) {
  LutApp t;
  t.build({kLutDay, kLutSpace});
  ASSERT_NE(t.app.world().get_resource<LutState>(), nullptr);
  EXPECT_TRUE(t.app.world().resource<LutState>().enabled);
  EXPECT_EQ(t.type("/lut"), "ok");
  EXPECT_FALSE(t.app.world().resource<LutState>().enabled);
  EXPECT_EQ(t.type("/LUT and more"), "ok") << "further words are ignored";
  EXPECT_TRUE(t.app.world().resource<LutState>().enabled);
}

TEST(LutCommand, SaysWhyWhenTheGradingIsOffForTheRun) {
  struct Case {
    const char* what;
    std::vector<const char*> tables;
    bool image_store;
    const char* reply;
  };
  const Case cases[] = {
      {"no tables", {}, true, "/lut: assets/luts/*.cube assenti: grading spento"},
      {"no space table", {kLutDay, kLutNight}, true, "/lut: assets/luts/*.cube assenti: grading spento"},
      {"no image store", {kLutDay, kLutSpace}, false, "/lut: nessun archivio di immagini: grading spento"},
  };
  for (const Case& c : cases) {
    LutApp t;
    t.build(c.tables, c.image_store);
    EXPECT_EQ(t.type("/lut"), c.reply) << c.what;
    EXPECT_EQ(t.app.world().get_resource<LutState>(), nullptr) << c.what << ": nothing to switch";
  }
}

}  // namespace
}  // namespace quarn::plugins::grading
