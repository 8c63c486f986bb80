// "/lut" typed in the console, with and without the grading tables and with a
// pass the renderer made or refused: the reply says what happened, and only a
// grading that exists is switched.

#include "world/grading/grading_plugin.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "dev/console/console_line.hpp"
#include "kit/shaders/game_shaders.hpp"
#include "shared/console_registry.hpp"
#include "test_dir.hpp"
#include "world/camera/orbit_cam_types.hpp"
#include "world/clock/clock_types.hpp"
#include "quarn/engine/default_plugins.hpp"
#include "quarn/engine/render/render_plugin.hpp"

namespace quarn::plugins::grading {
namespace {

namespace fs = std::filesystem;

// Without a renderer; or drawing on lavapipe, with the game's shaders or
// with none of them (the grading pass's shader then unknown).
enum class Drawing { None, GameShaders, NoShaders };

// A grading app built in a folder of its own, which holds `tables`.
struct LutApp {
  void build(const std::vector<const char*>& tables, bool image_store = true, Drawing drawing = Drawing::None) {
    for (const char* path : tables) {
      fs::create_directories((dir.path() / path).parent_path());
      std::ofstream out(dir.path() / path);
      out << "LUT_3D_SIZE 2\n";
      for (int i = 0; i < 8; ++i) out << "1 0 0\n";
    }
    fs::current_path(dir.path());
    if (drawing == Drawing::None) {
      app.add_plugins(engine::MinimalPlugins{});
      if (image_store) app.add_plugins(engine::AssetPlugin{}, engine::ImagePlugin{});
    } else {
      engine::DefaultPlugins d = engine::DefaultPlugins::headless();
      d.window.primary_window->resolution.physical_width = 32;
      d.window.primary_window->resolution.physical_height = 32;
      app.add_plugins(d);
      engine::render::RenderPlugin render;
      if (drawing == Drawing::GameShaders) render.shaders.add(game_shaders());
      app.add_plugins(std::move(render));
    }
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

// The pass is made on the first frames the renderer and the tables are
// there: with the game's shaders "/lut" switches it, and when the renderer
// refuses it "/lut" says that the grading is off instead of "ok".
TEST(DisplayLutCommand, SaysWhenTheRendererRefusedThePass) {
  struct Case {
    Drawing drawing;
    bool made;
    const char* reply;
  };
  for (const Case c : {Case{Drawing::GameShaders, true, "ok"},
                       Case{Drawing::NoShaders, false, "/lut: passo di grading non creato: grading spento"}}) {
    LutApp t;
    t.build({kLutDay, kLutSpace}, true, c.drawing);
    const auto tried = [&] {
      const LutPass& pass = t.app.world().resource<LutPass>();
      return pass.id || pass.refused->load();
    };
    for (int frame = 0; frame < 200 && !tried(); ++frame) t.app.update();
    ASSERT_TRUE(tried()) << "hung: the pass was never tried";
    EXPECT_EQ(t.app.world().resource<LutPass>().id.has_value(), c.made);
    EXPECT_EQ(t.type("/lut"), c.reply);
    EXPECT_EQ(t.app.world().resource<LutState>().enabled, !c.made) << "only a pass that exists is switched";
  }
}

}  // namespace
}  // namespace quarn::plugins::grading
