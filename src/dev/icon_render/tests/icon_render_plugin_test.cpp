/*
 * Drives the icon plugin frame by frame and checks its screenshot requests, log lines and exit
 * code. IconRun builds the app, and its run() alternates one update with the part played from
 * outside: it hangs a mesh under the current icon root, takes the pending requests and writes a
 * ScreenshotSaved message for each. Those answers are written after the update that made the
 * request, so the plugin can read them on a later frame at the earliest. InDir moves the process
 * into a temporary folder first, because the icon paths are relative.
 */
#include "dev/icon_render/icon_render_plugin.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "dev/icon_render/icon_framing.hpp"
#include "kit/composite/composite_plugin.hpp"
#include "test_dir.hpp"
#include "quarn/engine/default_plugins.hpp"
#include "quarn/engine/hierarchy.hpp"
#include "quarn/engine/message.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/render/mesh.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/render/screenshot.hpp"
#include "quarn/engine/scene/scene.hpp"

namespace quarn::plugins::icon_render {
namespace {

namespace fs = std::filesystem;
namespace render = engine::render;

// The icon renderer's state machine without a GPU: the test stands in for the
// mesh (a box in the CPU mesh table) and for the screenshot service.
struct TestMesh {};

struct IconRun {
  engine::App app;
  render::MeshId box{7};
  std::vector<render::ScreenshotRequest> requests;

  explicit IconRun(std::vector<std::string> names) {
    app.add_plugins(engine::DefaultPlugins::headless());
    // Must come before the next line, which writes the box into this resource's mesh table.
    app.insert_resource(render::RenderContext{});
    app.world().resource_mut<render::RenderContext>().cpu_meshes[box.index] =
        std::make_shared<render::MeshData>(render::make_box({1, 2, 1}));
    app.add_plugins(engine::scene::ScenePlugin{}, composite::CompositePlugin{});
    IconGen gen;
    for (std::string& n : names) gen.list.push_back({std::move(n), core::CompositeDef{}});
    app.insert_resource(std::move(gen));
    app.add_plugins(IconRenderPlugin{});
  }

  // The composite's mesh appears under its root.
  void show_mesh() {
    for (engine::Entity root : app.world().query<engine::Entity, engine::With<IconRoot>>()) {
      // The 1 × 2 × 1 box is moved 3 along x, so its bounds run from (2.5, -1, -0.5) to (3.5, 1,
      // 0.5). The framing test relies on these numbers, and the offset shows whether the part's
      // transform is taken into account.
      const engine::Entity part =
          app.world().spawn(render::Mesh3d{box}, engine::Transform::from_xyz(3, 0, 0), TestMesh{});
      app.world().set_parent(part, root);
    }
  }

  // Answers the service's requests with `status` once they are made.
  std::optional<engine::AppExit> run(const std::function<core::Status(const fs::path&)>& answer, int frames = 1000) {
    // The exit is checked right after the update, so requests made in the frame that ends the run
    // are neither recorded nor answered. With no exit within `frames` updates the result is empty,
    // which the tests catch with ASSERT_TRUE.
    for (int i = 0; i < frames; ++i) {
      app.update();
      if (auto exit = app.should_exit()) return exit;
      show_mesh_once();
      auto& pending = app.world().resource_mut<render::Screenshots>().requests;
      // The list is emptied as it is taken, so a request is answered once and not again on the
      // next frame.
      for (render::ScreenshotRequest& r : std::exchange(pending, {})) {
        requests.push_back(r);
        engine::write_message(app.world(), render::ScreenshotSaved{r.path, answer(r.path)});
      }
    }
    return std::nullopt;
  }

 private:
  void show_mesh_once() {
    // Spawns a new part when none is alive. With two icons this happens again after the first
    // composite is gone, and the part then lands under the second root.
    auto meshes = app.world().query<engine::Entity, engine::With<TestMesh>>();
    if (meshes.count() == 0) show_mesh();
  }
};

// The old working directory is saved before the constructor body changes it. The destructor body
// restores it before the members are destroyed, so the process has left the temporary folder by
// the time `dir` goes.
struct InDir {
  core::TestDir dir;
  fs::path cwd = fs::current_path();
  InDir() { fs::current_path(dir.path()); }
  ~InDir() { fs::current_path(cwd); }
};

TEST(IconRender, AnIconCountsOnlyWhenThisRunSavedIt) {
  InDir in;
  fs::create_directories(kIconDir);
  // The old file has the name the first icon will use, so its existence proves nothing about this
  // run. The answer below fails for that name and succeeds for the other.
  std::ofstream(fs::path(kIconDir) / "house.png") << "an icon of an earlier run";
  IconRun r({"house", "well"});
  ::testing::internal::CaptureStderr();
  const auto exit = r.run([](const fs::path& p) {
    return p.filename() == "house.png" ? core::Status(core::Error("disco pieno")) : core::ok();
  });
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 1) << log;
  // The failed first icon does not stop the list: the second is still requested.
  ASSERT_EQ(r.requests.size(), 2u);
  EXPECT_EQ(r.requests[0].path, fs::path("assets/ui/icons/house.png"));
  EXPECT_TRUE(r.requests[0].image) << "the camera's image target";
  EXPECT_EQ(log.find("[icons] scritto assets/ui/icons/house.png"), std::string::npos) << log;
  EXPECT_NE(log.find("[icons] salvataggio assets/ui/icons/house.png fallito: disco pieno"), std::string::npos) << log;
  EXPECT_NE(log.find("[icons] 'house': screenshot non salvato"), std::string::npos) << log;
  EXPECT_NE(log.find("[icons] scritto assets/ui/icons/well.png"), std::string::npos) << log;
  EXPECT_NE(log.find("[icons] fatto: 1 icone"), std::string::npos) << log;
  EXPECT_NE(log.find("[icons] 1 icone non riuscite"), std::string::npos) << log;
  auto roots = r.app.world().query<engine::Entity, engine::With<IconRoot>>();
  EXPECT_EQ(roots.count(), 0u) << "every composite is despawned";
}

TEST(IconRender, FramesTheFirstBoxAndCapturesThirtyFramesLater) {
  InDir in;
  IconRun r({"tower"});
  // Filled inside the answer callback, which runs just after the update that made the request, so
  // they hold the camera as the capture found it.
  std::optional<engine::Transform> cam_at_capture;
  std::optional<float> height_at_capture;
  const auto exit = r.run([&](const fs::path&) {
    for (auto [t, c] : r.app.world().query<engine::Transform, render::Camera3d>()) {
      cam_at_capture = t;
      height_at_capture = std::get<render::Orthographic>(c.camera.projection).height;
    }
    return core::ok();
  });
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0);
  ASSERT_TRUE(cam_at_capture && height_at_capture);
  // The box 1 × 2 × 1 at (3, 0, 0): framed around its centre.
  const auto want = frame_icon({{2.5, -1, -0.5}, {3.5, 1, 0.5}});
  // The expected values come from frame_icon itself, so this checks that the plugin gives it the
  // right bounds and applies the result, not the framing formula.
  EXPECT_NEAR(cam_at_capture->translation.x, want->position.x, 1e-6);
  EXPECT_NEAR(cam_at_capture->translation.y, want->position.y, 1e-6);
  EXPECT_NEAR(*height_at_capture, want->height, 1e-5);
}

TEST(IconRender, NothingToDrawOrAnUnansweredCaptureFails) {
  InDir in;
  {
    // No mesh ever appears: skipped after 300 frames.
    IconRun r({"ghost"});
    r.box = render::MeshId{99};  // not in the CPU table: no bounds
    ::testing::internal::CaptureStderr();
    const auto exit = r.run([](const fs::path&) { return core::ok(); });
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 1);
    EXPECT_NE(log.find("[icons] 'ghost': mesh non istanziate, salto"), std::string::npos) << log;
    EXPECT_TRUE(r.requests.empty());
  }
  {
    IconRun r({"mute"});
    ::testing::internal::CaptureStderr();
    // Steps the app by hand, because run() would answer the requests. The mesh is shown once,
    // after the second update, and the 600 frames leave room for the plugin to give up waiting.
    for (int i = 0; i < 600 && !r.app.should_exit(); ++i) {
      r.app.update();
      if (i == 1) r.show_mesh();
      r.app.world().resource_mut<render::Screenshots>().requests.clear();  // never answered
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[icons] 'mute': screenshot non salvato"), std::string::npos) << log;
    EXPECT_NE(log.find("[icons] fatto: 0 icone"), std::string::npos) << log;
  }
  {
    IconRun r({});
    ::testing::internal::CaptureStderr();
    r.app.update();
    const auto exit = r.app.should_exit();
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(exit) << "an empty list ends on the first frame";
    // An empty list has no failed icon, so the code is 0, unlike the lists above where an icon was
    // lost.
    EXPECT_EQ(exit->code, 0);
    EXPECT_NE(log.find("[icons] fatto: 0 icone"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace quarn::plugins::icon_render
