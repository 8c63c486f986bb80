// The markers of the parts that have no mesh of their own, and the selected
// part's axes, as the lines they draw.
#include "dev/editor/viewport_gizmos.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/ui/visuals.hpp"

namespace quarn::plugins::editor {
namespace {

using Line = engine::render::DebugLines::Line;

// Converts with the same Color::srgba call as the drawing code, so the expected colours can be
// compared exactly, without a tolerance.
glm::vec4 srgb(float r, float g, float b, float a) { return engine::ui::Color::srgba(r, g, b, a).linear; }

// The lines stay in the order they were drawn, and the tests rely on it when they index lines[0].
// count matches all four channels exactly, so the same colour at another alpha is not counted.
struct Drawn {
  std::vector<Line> lines;
  std::size_t count(const glm::vec4& colour) const {
    std::size_t n = 0;
    for (const Line& l : lines) n += l.color == colour ? 1 : 0;
    return n;
  }
};

// Runs part_gizmo on a single part and keeps what it drew. By default the part sits at the origin
// and the camera 50 units away on Z, which makes a selected axis 50 * 0.12 = 6 long.
Drawn draw(core::PartKind kind, bool selected, const engine::Transform& at = {},
           std::optional<Axis> locked = std::nullopt, glm::dvec3 camera = {0, 0, 50}) {
  core::PartDef part;
  part.kind = std::move(kind);
  engine::render::DebugLines lines;
  engine::render::Gizmos g(lines, {});
  part_gizmo(g, part, engine::GlobalTransform::from(at), selected, camera, locked);
  return {lines.lines};
}

// The X and Y axis colours at full alpha; dimmed ones are spelled out where they are expected.
const glm::vec4 kX = srgb(1.0f, 0.3f, 0.3f, 1.0f), kY = srgb(0.35f, 1.0f, 0.4f, 1.0f);

TEST(ViewportGizmos, LightsAndEmittersAreSpheresInTheirOwnColours) {
  // part_gizmo asks for 32 segments, and a wire sphere is expected to be three times that many
  // lines, 96.
  constexpr std::size_t kSphere = 3 * 32;
  const Drawn model = draw(core::ModelPart{}, false);
  EXPECT_TRUE(model.lines.empty()) << "a model shows itself";
  const core::LightPart light{{1.0f, 0.5f, 0.0f}, 1000.0f, 6.0f, false};
  const Drawn lit = draw(light, false);
  EXPECT_EQ(lit.lines.size(), kSphere);
  EXPECT_EQ(lit.count(srgb(1.0f, 0.5f, 0.0f, 1.0f)), kSphere) << "the light's colour read as sRGB";
  const Drawn lit_selected = draw(light, true);
  EXPECT_EQ(lit_selected.count(srgb(1.0f, 0.5f, 0.0f, 0.15f)), kSphere) << "and its range, faint";
  // 96 lines for the marker, 96 for the range and 3 for the axes make 195.
  EXPECT_EQ(lit_selected.lines.size(), 2 * kSphere + 3);
  const Drawn emitter = draw(core::EmitterPart{"smoke", {1.0f, 0.5f, 0.0f, 0.2f}, 1.0f}, false);
  EXPECT_EQ(emitter.count(glm::vec4(1.0f, 0.5f, 0.0f, 1.0f)), kSphere) << "the emitter's colour taken as linear";
  // The two markers of one colour value differ in brightness.
  EXPECT_NE(srgb(1.0f, 0.5f, 0.0f, 1.0f), glm::vec4(1.0f, 0.5f, 0.0f, 1.0f));
}

TEST(ViewportGizmos, SocketArmsAndTheSelectedAxes) {
  const glm::quat turn = glm::angleAxis(0.5f, glm::vec3(0, 1, 0));
  engine::Transform at = engine::Transform::from_xyz(1, 2, 3);
  at.rotation = turn;
  // With a scale of 3, an arm that followed it would be 1.05 long instead of 0.35.
  at.scale = glm::vec3(3.0f);
  const Drawn idle = draw(core::SocketPart{}, false, at);
  // Fatal on failure, because the checks below index the first line.
  ASSERT_GE(idle.lines.size(), 3u);
  EXPECT_EQ(idle.lines[0].color, srgb(1.0f, 0.3f, 0.3f, 0.35f)) << "arms dimmed when not selected";
  EXPECT_NEAR(glm::length(idle.lines[0].b - idle.lines[0].a), 0.35, 1e-6) << "the arms ignore the scale";
  EXPECT_NEAR(glm::distance(idle.lines[0].b, at.translation + 0.35 * glm::dvec3(turn * glm::vec3(1, 0, 0))), 0.0, 1e-6)
      << "and follow the rotation";
  const Drawn chosen = draw(core::SocketPart{}, true, at);
  EXPECT_EQ(chosen.lines[0].color, kX);
  EXPECT_EQ(chosen.lines.size(), idle.lines.size() + 3) << "plus the selected axes";

  // Axes 0.12 of the camera distance long (at least 0.1 away); a locked axis
  // 1.4 times longer, the others dimmed.
  struct Case {
    // Distance 50 gives 6.0. Distance 0.05 is raised to 0.1 and gives 0.012. Locking Y gives 6.0 *
    // 1.4 = 8.4 for Y and alpha 0.35 for the other two.
    glm::dvec3 camera;
    std::optional<Axis> locked;
    double x_length, y_length;
    float x_alpha;
  };
  for (const Case& c : {Case{{0, 0, 50}, std::nullopt, 6.0, 6.0, 1.0f}, Case{{0, 0, 0.05}, std::nullopt, 0.012, 0.012, 1.0f},
                        Case{{0, 0, 50}, Axis::Y, 6.0, 8.4, 0.35f}}) {
    const Drawn d = draw(core::ModelPart{}, true, {}, c.locked, c.camera);
    ASSERT_EQ(d.lines.size(), 3u);
    EXPECT_NEAR(glm::length(d.lines[0].b - d.lines[0].a), c.x_length, 1e-9);
    EXPECT_NEAR(glm::length(d.lines[1].b - d.lines[1].a), c.y_length, 1e-9);
    EXPECT_EQ(d.lines[0].color, srgb(1.0f, 0.3f, 0.3f, c.x_alpha));
    // Y keeps full alpha in all three cases: either nothing is locked or Y itself is.
    EXPECT_EQ(d.lines[1].color, kY);
    EXPECT_EQ(d.lines[2].color, srgb(0.4f, 0.55f, 1.0f, c.x_alpha));
  }
}

TEST(ViewportGizmos, PatchesAndCollidersFollowTheirScale) {
  engine::Transform at;
  // Different X and Z scales tell the sides apart: the first edge runs along X (4), the second
  // along Z (2).
  at.scale = {4.0f, 1.0f, 2.0f};
  const glm::vec4 grey = srgb(0.6f, 0.6f, 0.6f, 0.4f), blue = srgb(0.42f, 0.74f, 0.98f, 1.0f);
  const Drawn patch = draw(core::GroundPart{"plowed", 0.4f}, false, at);
  ASSERT_EQ(patch.lines.size(), 4u);
  EXPECT_NEAR(glm::length(patch.lines[0].b - patch.lines[0].a), 4.0, 1e-9);
  EXPECT_NEAR(glm::length(patch.lines[1].b - patch.lines[1].a), 2.0, 1e-9);
  EXPECT_EQ(patch.count(grey), 4u);
  const Drawn chosen = draw(core::ScatterPart{}, true, at);
  EXPECT_EQ(chosen.count(blue), 4u);
  const glm::vec4 arrow = srgb(0.95f, 0.75f, 0.35f, 1.0f);
  ASSERT_EQ(chosen.count(arrow), 5u) << "a shaft and four strokes";
  // The longest arrow-coloured line is taken as the shaft, so the order of the arrow's strokes
  // does not matter. Half the X scale of 4 gives 2.
  double shaft = 0.0;
  for (const Line& l : chosen.lines) {
    if (l.color == arrow) shaft = std::max(shaft, glm::length(l.b - l.a));
  }
  EXPECT_NEAR(shaft, 2.0, 1e-6) << "from the centre to the middle of the +X edge";
  at.scale = {2.0f, 1.0f, 1.0f};
  const Drawn box = draw(core::ColliderPart{core::ColliderShape::Box}, false, at);
  ASSERT_EQ(box.lines.size(), 12u);
  EXPECT_NEAR(glm::length(box.lines[0].b - box.lines[0].a), 2.0, 1e-9) << "c0–c1 runs along local X";
  EXPECT_EQ(box.count(grey), 12u);
  // Counted by colour because the selected box also draws its three axes.
  EXPECT_EQ(draw(core::ColliderPart{core::ColliderShape::Box}, true, at).count(blue), 12u);
}

}  // namespace
}  // namespace quarn::plugins::editor
