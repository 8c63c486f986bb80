/*
 * Checks the timing and exit codes of automatic screenshot runs, first on the pure functions and
 * then through a whole editor app stepped by hand. The remaining tests cover gizmo geometry: how
 * axis length and opacity are chosen, and where a ground part's outline is drawn.
 */
#include "dev/editor/autoshot.hpp"

#include <gtest/gtest.h>

#include "dev/editor/editor_plugin.hpp"
#include "dev/editor/viewport_gizmos.hpp"
#include "dev/screenshot/screenshot_plugin.hpp"
#include "env_guard.hpp"
#include "test_dir.hpp"
#include "quarn/engine/message.hpp"
#include "quarn/engine/time.hpp"

namespace quarn::plugins::editor {
namespace {

// Text that is no number gives the default (6 or 10), while numbers that are too small are raised
// to the minimum (1 or 2). "nan" ends at the minimum and not at the default.
TEST(EditorAutoshot, Delays) {
  EXPECT_FLOAT_EQ(screenshot::autoshot_delay("0"), 1.0f);
  EXPECT_FLOAT_EQ(screenshot::autoshot_delay("abc"), 6.0f);
  EXPECT_FLOAT_EQ(autoexit_delay("abc"), 10.0f);
  EXPECT_FLOAT_EQ(autoexit_delay("1"), 2.0f);
  EXPECT_FLOAT_EQ(autoexit_delay("nan"), 2.0f);
  EXPECT_FLOAT_EQ(autoexit_delay("4"), 4.0f);
}

// The saved field has three states: unset while no answer has come, then true or false. Unset ends
// in failure only after the wait, here past 4 + 30 = 34 s; false fails straight away.
TEST(EditorAutoshot, ExitWaitsForThePicture) {
  AutoshotState state;
  EXPECT_FALSE(autoexit_code(3.0f, 4.0f, true, state));
  EXPECT_EQ(autoexit_code(5.0f, 4.0f, false, state), 0);  // no picture wanted
  EXPECT_FALSE(autoexit_code(5.0f, 4.0f, true, state));   // picture not written yet
  EXPECT_EQ(autoexit_code(34.5f, 4.0f, true, state), 1);  // given up after 30 s
  state.saved = true;
  EXPECT_EQ(autoexit_code(5.0f, 4.0f, true, state), 0);
  state.saved = false;
  EXPECT_EQ(autoexit_code(5.0f, 4.0f, true, state), 1);
  // Without an exit delay there is no exit, however late it is.
  EXPECT_FALSE(autoexit_code(100.0f, std::nullopt, true, state));
}

// The exit comes long before the picture's time: the picture is asked for at
// the exit delay; a run that gets no answer (no renderer here) says so and
// ends with failure once the wait is over, not before.
TEST(EditorAutoshot, APictureDueAfterTheExitIsTakenAtTheExit) {
  core::TestDir dir;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  core::EnvGuard env;
  env.set("QUARN_AUTOSHOT", "60");
  env.set("QUARN_AUTOEXIT", "2");
  {
    // The app lives in an inner scope, so it is gone before the working directory is restored.
    engine::App app;
    assemble_editor(app, std::nullopt, {false, false});
    // Half-second steps: 100 updates reach 50 s, enough for the 2 s delay plus the 30 s wait, yet
    // short of the picture's own 60 s.
    app.insert_resource(engine::TimeUpdateStrategy::manual(0.5));
    ::testing::internal::CaptureStderr();
    std::optional<int> code;
    float exit_at = 0.0f;
    // Kept outside the loop, so each new reader continues where the last one stopped.
    engine::MessageCursor cursor;
    for (int i = 0; i < 100 && !code; ++i) {
      app.update();
      engine::MessageReader<engine::AppExit> exits(&app.world().resource<engine::Messages<engine::AppExit>>(), &cursor);
      for (const engine::AppExit& e : exits.read()) code = e.code;
      exit_at = app.world().resource<engine::Time>().elapsed_secs();
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(app.world().resource<AutoshotState>().requested);
    EXPECT_NE(log.find("autoshot anticipato"), std::string::npos) << log;
    EXPECT_LT(log.find("autoshot anticipato"), log.find("autoshot -> screenshots/composite-editor.png")) << log;
    EXPECT_NE(log.find("nessuna risposta del renderer entro 30 s"), std::string::npos) << log;
    EXPECT_EQ(code, 1);
    EXPECT_GT(exit_at, 2.0f + kAutoshotWaitSecs);
    EXPECT_LT(exit_at, 60.0f) << "ended at the exit's wait, not at the picture's delay";
  }
  std::filesystem::current_path(previous);
}

TEST(EditorGizmos, SelectedAxes) {
  // The length is 0.12 of the distance: 50 gives 6. At 0.05 that would be 0.006, so the expected
  // 0.012 shows a lower bound at work.
  EXPECT_NEAR(selected_axis(50.0, std::nullopt, Axis::X).length, 6.0, 1e-9);
  EXPECT_NEAR(selected_axis(0.05, std::nullopt, Axis::X).length, 0.012, 1e-9);
  // With Y active, Y grows by 1.4 and is opaque; X keeps its length and fades.
  const AxisLook y = selected_axis(50.0, Axis::Y, Axis::Y), x = selected_axis(50.0, Axis::Y, Axis::X);
  EXPECT_NEAR(y.length, 6.0 * 1.4, 1e-9);
  EXPECT_FLOAT_EQ(y.alpha, 1.0f);
  EXPECT_NEAR(x.length, 6.0, 1e-9);
  EXPECT_FLOAT_EQ(x.alpha, 0.35f);
}

TEST(EditorGizmos, GroundRectangleFollowsTheMirroredMatrix) {
  engine::render::DebugLines lines;
  engine::render::Gizmos g(lines, {});
  core::PartDef p;
  p.kind = core::GroundPart{"plowed", 0.4f};
  engine::Transform t;
  // The negative x scale mirrors the part; half extents are still 4 / 2 = 2 and 2 / 2 = 1.
  t.scale = {-4, 1, 2};
  part_gizmo(g, p, engine::GlobalTransform::from(t), true, {0, 0, 50}, std::nullopt);
  ASSERT_GE(lines.lines.size(), 4u + 5u + 3u);  // rectangle, arrow, axes
  EXPECT_NEAR(std::abs(lines.lines[0].a.x), 2.0, 1e-6);
  EXPECT_NEAR(std::abs(lines.lines[0].a.z), 1.0, 1e-6);
  EXPECT_NEAR(glm::length(lines.lines[4].b - lines.lines[4].a), 2.0, 1e-6);  // arrow of |S.x| / 2
  // Disabled gizmos must record no lines at all.
  engine::render::DebugLines off;
  engine::render::Gizmos none(off, {false});
  part_gizmo(none, p, engine::GlobalTransform::from(t), true, {0, 0, 50}, std::nullopt);
  EXPECT_TRUE(off.lines.empty());
}

}  // namespace
}  // namespace quarn::plugins::editor
