// quarn --icons as a program (ctest runs Display* tests under xvfb-run, on
// lavapipe): the log, the exit status and the pictures it writes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "dev/icon_render/icon_render_plugin.hpp"
#include "run_client.hpp"
#include "test_dir.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/engine/image.hpp"
#include "quarn/engine/render/mesh.hpp"
#include "quarn/engine/scene/glb_writer.hpp"
#include "quarn/modelgen/models.hpp"
#include "quarn/worldgen/planet.hpp"

namespace quarn::plugins::icon_render {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct ProgramRun {
  int status = -1;  // exit status; -1 when it had to be killed
  std::string output;
};

// The program finds its assets and writes its icons relative to its working directory, so cwd
// decides which tree it uses. The run may take 120 seconds.
ProgramRun run_to_exit(const std::vector<std::string>& args, const fs::path& cwd) {
  ProgramRun r;
  r.status = quarn::testing::run_client_to_exit(args, r.output, 120s, cwd);
  return r;
}

std::vector<std::string> icons_command(std::vector<std::string> names) {
  std::vector<std::string> args = {QUARN_BINARY, "--icons"};
  args.insert(args.end(), names.begin(), names.end());
  return args;
}

// Records a failure and returns a default image instead of ending the test, as a function with a
// result cannot use ASSERT. The callers therefore assert the width or the opaque count before they
// go on.
engine::Image read_icon(const fs::path& path) {
  auto bytes = core::read_file(path);
  EXPECT_TRUE(bytes.ok()) << path;
  if (!bytes) return {};
  auto image = engine::decode_image(*bytes);
  EXPECT_TRUE(image.ok()) << path;
  return image.ok() ? *image : engine::Image{};
}

// Inclusive bounds of the pixels whose alpha is not 0, so a faint edge pixel counts as well. They
// start inverted, and mean nothing while count is 0: check count first.
struct OpaqueBox {
  std::uint32_t x0 = 9999, y0 = 9999, x1 = 0, y1 = 0;
  std::size_t count = 0;
};
OpaqueBox opaque_box(const engine::Image& img) {
  OpaqueBox b;
  for (std::uint32_t y = 0; y < img.height; ++y) {
    for (std::uint32_t x = 0; x < img.width; ++x) {
      if (img.pixel(x, y).value()[3] == 0) continue;
      ++b.count;
      b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y), b.x1 = std::max(b.x1, x), b.y1 = std::max(b.y1, y);
    }
  }
  return b;
}

// An asset tree with the house (its composite and the models) and a one-box composite.
struct IconAssets {
  core::TestDir dir;
  IconAssets() {
    const fs::path assets = dir.path() / "assets";
    EXPECT_TRUE(modelgen::write_models(assets).ok());
    EXPECT_TRUE(core::composite_to_json(assets / "composites/house.json", worldgen::building_composite("house")));
    engine::scene::GlbWriter w;
    const auto mat = w.add_material({"Box", glm::vec4(0.8f, 0.3f, 0.2f, 1.0f)});
    const auto mesh = w.add_mesh("Box", {{engine::render::make_box(glm::vec3(1.0f)), mat}});
    w.add_scene("Scene", {w.add_node({"Box", engine::Transform{}, mesh, {}, {}})});
    EXPECT_TRUE(core::write_file(assets / "models/test/box.glb", *w.write()));
    std::ofstream(assets / "composites/box.json")
        << R"({"version": 1, "name": "box", "parts": [{"name": "box", "type": "model", "model": "models/test/box.glb"}]})";
  }
  fs::path icons() const { return dir.path() / "assets/ui/icons"; }
};

TEST(DisplayIconRender, HouseIsWrittenWithATransparentBackground) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  IconAssets a;
  const ProgramRun r = run_to_exit(icons_command({"house"}), a.dir.path());
  EXPECT_EQ(r.status, 0) << r.output;
  std::size_t at = 0;
  for (const char* line : {"[icons] 1 composite da renderizzare", "[icons] render 'house'",
                           "[icons] scritto assets/ui/icons/house.png", "[icons] fatto: 1 icone"}) {
    // Each search starts where the line before was found, so the lines must also come in this
    // order.
    const std::size_t found = r.output.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << r.output;
    at = found;
  }
  const engine::Image icon = read_icon(a.icons() / "house.png");
  ASSERT_EQ(icon.width, 256u);
  ASSERT_EQ(icon.height, 256u);
  // The margin keeps the model away from the corners, so alpha 0 there shows that the transparent
  // clear colour reached the PNG.
  for (auto [x, y] : {std::pair(0u, 0u), std::pair(255u, 0u), std::pair(0u, 255u), std::pair(255u, 255u)}) {
    EXPECT_EQ(icon.pixel(x, y).value()[3], 0) << x << "," << y;
  }
  // The camera looks at the centre of the model's box, and the house is expected to cover it.
  EXPECT_EQ(icon.pixel(128, 128).value()[3], 255);
  // The tree holds box.json too, so a missing box.png shows that the name on the command line was
  // applied.
  EXPECT_FALSE(fs::exists(a.icons() / "box.png")) << "only the named composite";
}

TEST(DisplayIconRender, OneBoxFillsTheSquareUpToTheMarginAndIsCentred) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  IconAssets a;
  const ProgramRun r = run_to_exit(icons_command({"box"}), a.dir.path());
  EXPECT_EQ(r.status, 0) << r.output;
  const OpaqueBox b = opaque_box(read_icon(a.icons() / "box.png"));
  ASSERT_GT(b.count, 0u);
  // The bounds are inclusive, hence the + 1: a box from pixel 14 to pixel 241 is 228 wide.
  const double w = b.x1 - b.x0 + 1.0, h = b.y1 - b.y0 + 1.0;
  // The image side stands for 2 × extent × 1.12 and the larger side of the box for 2 × extent, so
  // it covers 256 / 1.12 = 228.6 pixels whatever the size of the model. The 2 pixels allow for
  // edges that fall between pixels.
  EXPECT_NEAR(std::max(w, h), 256.0 / 1.12, 2.0) << w << " x " << h;
  // 127.5 is the middle between the first pixel, 0, and the last, 255.
  EXPECT_NEAR((b.x0 + b.x1) / 2.0, 127.5, 2.0);
  EXPECT_NEAR((b.y0 + b.y1) / 2.0, 127.5, 2.0);
}

TEST(DisplayIconRender, NoMatchAndAFailedSaveAreReported) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  IconAssets a;
  const ProgramRun none = run_to_exit(icons_command({"nosuch"}), a.dir.path());
  // A name that matches nothing leaves an empty list and no failures, so drive goes straight to a
  // successful exit.
  EXPECT_EQ(none.status, 0) << none.output;
  EXPECT_NE(none.output.find("[icons] 0 composite da renderizzare"), std::string::npos) << none.output;
  EXPECT_NE(none.output.find("[icons] fatto: 0 icone"), std::string::npos) << none.output;
  EXPECT_EQ(none.output.find("render '"), std::string::npos) << none.output;

  // A picture of an earlier run is there, and this run cannot write files of
  // more than 2 KiB (the limit holds for root too): the save fails, nothing
  // counts as written, the old file stays and the run fails.
  fs::create_directories(a.icons());
  // Plain text and not a picture, so that the comparison at the end notices any overwrite.
  std::ofstream(a.icons() / "house.png") << "an icon of an earlier run";
  // The shell's ulimit -f counts blocks of 512 bytes, so 4 is 2048 bytes. XFSZ has to be ignored,
  // as by default it kills a process that goes over the limit; ignored, the write returns an error
  // instead. Both settings survive exec, and $0 is the argument after the script, here the
  // program.
  std::vector<std::string> limited = {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 4; exec \"$0\" --icons house",
                                      QUARN_BINARY};
  const ProgramRun r = run_to_exit(limited, a.dir.path());
  // The failed save is counted in IconGen, which turns into exit status 1 once the list is done.
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("[icons] salvataggio assets/ui/icons/house.png fallito"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("[icons] 'house': screenshot non salvato"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("[icons] scritto"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("[icons] fatto: 0 icone"), std::string::npos) << r.output;
  // The file exists although nothing was saved, which is why the program must go by the save
  // report and not by the presence of the file.
  EXPECT_EQ(core::read_text_file(a.icons() / "house.png").value_or(""), "an icon of an earlier run");
}

// The build bar's nine kinds from the synthetic asset tree: each icon shows
// something, and no two are alike (the fields show their plots and crops).
TEST(DisplayIconRender, TheNineBuildKindsGetNineDifferentIcons) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  IconAssets a;
  const std::vector<std::string> kinds = {"warehouse", "house",            "cereal_field", "pasture",     "orchard",
                                          "olive_grove", "vegetable_garden", "vineyard",     "fishing_pier"};
  for (const std::string& k : kinds) {
    EXPECT_TRUE(core::composite_to_json(a.dir.path() / "assets/composites" / (k + ".json"),
                                        worldgen::building_composite(k)));
  }
  const ProgramRun r = run_to_exit(icons_command(kinds), a.dir.path());
  EXPECT_EQ(r.status, 0) << r.output;
  std::vector<engine::Image> icons;
  for (const std::string& k : kinds) {
    // With this variable set the icons are also kept for viewing. Copy errors go into ec and are
    // ignored, so they do not fail the test.
    if (const char* keep = std::getenv("QUARN_TEST_SCREENSHOT_DIR")) {
      std::error_code ec;
      fs::copy_file(a.icons() / (k + ".png"), fs::path(keep) / ("icon_" + k + ".png"),
                    fs::copy_options::overwrite_existing, ec);
    }
    icons.push_back(read_icon(a.icons() / (k + ".png")));
    // Stops the test on an unreadable icon, so the comparisons below get images of the expected
    // width.
    ASSERT_EQ(icons.back().width, 256u) << k;
    // A tenth of the 65536 pixels is 6553 in integer division; more than that must have some
    // alpha.
    EXPECT_GT(opaque_box(icons.back()).count, 256u * 256u / 10) << k << ": a tile with little on it\n" << r.output;
  }
  // The mean difference per channel byte between two icons.
  auto difference = [](const engine::Image& x, const engine::Image& y) {
    double sum = 0.0;
    // Alpha bytes are part of the sum, so two icons with different outlines differ even where
    // their colours are alike.
    for (std::size_t i = 0; i < x.data.size() && i < y.data.size(); ++i) sum += std::abs(int(x.data[i]) - int(y.data[i]));
    return sum / double(x.data.size());
  };
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    // Starting at i + 1 compares each pair once and no icon with itself: 9 × 8 / 2 = 36 pairs.
    for (std::size_t j = i + 1; j < kinds.size(); ++j) {
      // For 256 × 256 icons a mean of 0.5 is a total difference of 131072 over 262144 bytes.
      EXPECT_GT(difference(icons[i], icons[j]), 0.5) << kinds[i] << " and " << kinds[j] << " look alike";
    }
  }
}

}  // namespace
}  // namespace quarn::plugins::icon_render
