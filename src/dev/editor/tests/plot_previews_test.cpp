// Ground parts previewed as plots in a headless editor (no renderer: the
// materials are assets without GPU copies, the quad has no mesh).
#include "dev/editor/plot_previews.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "dev/editor/editor_doc.hpp"
#include "dev/editor/editor_plugin.hpp"
#include "dev/editor/scene_sync.hpp"
#include "dev/editor/tests/editor_gui_fixture.hpp"
#include "world/farm/farm_plots.hpp"
#include "quarn/engine/ecs.hpp"

namespace quarn::plugins::editor {
namespace {
using Materials = engine::Assets<farm::PlotPreviewMaterial>;
using MaterialEvent = engine::AssetEvent<farm::PlotPreviewMaterial>;

// Builds ground parts in the document and reads back the rectangle that each preview's material
// received. It also keeps a running count of material changes, so a test can tell a needed write
// from a repeated one.
class EditorPlots : public EditorGui {
 protected:
  // Frames that also count the material writes.
  void frames(int n) {
    // Counting after each update, not once at the end, reads the events before the message store
    // can drop them.
    for (int i = 0; i < n; ++i) {
      app_.update();
      count_writes();
    }
  }
  // Returns the part's index in the document. Deleting an earlier part shifts it, so it must not
  // be kept across a removal.
  std::size_t add_ground(glm::vec3 scale, core::Quat rotation, std::string surface) {
    add_part(doc(), NewPart::Ground);
    core::PartDef& p = doc().def.parts.back();
    p.scale = {scale.x, scale.y, scale.z};
    p.rotation = rotation;
    std::get<core::GroundPart>(p.kind).surface = std::move(surface);
    return doc().def.parts.size() - 1;
  }
  // Goes from part to entity, to its PlotPreview, to the material it names, and gives nullptr if
  // one of these is missing. The pointer leads into the asset store, so fetch it again after
  // running frames.
  const farm::FieldRect* plot(std::size_t part) {
    const auto e = part_entity(app_.world(), part);
    const auto* preview = e ? app_.world().get<PlotPreview>(*e) : nullptr;
    const auto* m = preview ? materials().get(preview->material) : nullptr;
    return m ? &m->extension.rect : nullptr;
  }
  const Materials& materials() { return app_.world().resource<Materials>(); }
  // Material writes since the last call.
  std::size_t writes() { return std::exchange(writes_, 0); }

 private:
  void count_writes() {
    const auto& msgs = app_.world().resource<engine::Messages<MaterialEvent>>();
    // next_ is the first id not yet read, so no event counts twice; the max skips ids that the
    // store has already dropped. Only Modified adds one, so a newly added material is not a write.
    for (next_ = std::max(next_, msgs.oldest_id()); next_ < msgs.next_id(); ++next_)
      writes_ += msgs.at(next_).kind == MaterialEvent::Kind::Modified;
  }
  std::uint64_t next_ = 0;
  std::size_t writes_ = 0;
};

// Compares exactly, with no tolerance, because the row's values should arrive as they stand in the
// table.
void expect_row(const farm::FieldRect& r, const farm::FarmSurface& s, const std::string& what) {
  EXPECT_EQ(r.soil_lo, s.soil_lo) << what;
  EXPECT_EQ(r.soil_hi, s.soil_hi) << what;
  EXPECT_EQ(r.furrow_pitch, s.furrow_pitch) << what;
  EXPECT_EQ(r.furrow_depth, s.furrow_depth) << what;
  EXPECT_EQ(r.grain, s.grain) << what;
  EXPECT_EQ(r.roughness, s.roughness) << what;
}

TEST_F(EditorPlots, TheQuadSpansThePartAndItsSurfaceNamesTheRow) {
  // sin 45° and cos 45°: the quaternion (0, h, 0, h), with w last, is a quarter turn about Y. It
  // takes the X axis onto -Z, hence the tangent {0, 0, 1} up to sign.
  const float h = 0.70710678f;
  // Half sizes are half the absolute scale, so -4 gives 2. "Plowed", the empty name and "mud"
  // match no row and fall back to row 0.
  struct Case {
    glm::vec3 scale;
    core::Quat rotation;
    const char* surface;
    float half_x, half_z;
    std::array<float, 3> tangent;  // up to its sign (a mirrored axis)
    std::size_t row;               // in the surface table
  } cases[] = {
      {{-4, 1, 2}, {0, 0, 0, 1}, "Plowed", 2.0f, 1.0f, {1, 0, 0}, 0},  // names are case-sensitive
      {{6, 1, 3}, {0, h, 0, h}, "dirt", 3.0f, 1.5f, {0, 0, 1}, 1},     // furrows follow the turned X axis
      {{2, 1, 2}, {0, 0, 0, 1}, "", 1.0f, 1.0f, {1, 0, 0}, 0},
      {{2, 1, 2}, {0, 0, 0, 1}, "mud", 1.0f, 1.0f, {1, 0, 0}, 0},
      {{2, 1, 2}, {0, 0, 0, 1}, "garden", 1.0f, 1.0f, {1, 0, 0}, 2},
      {{2, 1, 2}, {0, 0, 0, 1}, "trampled", 1.0f, 1.0f, {1, 0, 0}, 3},
  };
  for (const Case& c : cases) add_ground(c.scale, c.rotation, c.surface);
  frames(3);  // spawned, placed, previewed
  ASSERT_EQ(materials().size(), std::size(cases)) << "one material for each ground part";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string what = std::string("surface '") + c.surface + "'";
    const farm::FieldRect* r = plot(i);
    ASSERT_NE(r, nullptr) << what;
    EXPECT_NEAR(r->half_x, c.half_x, 1e-5) << what;
    EXPECT_NEAR(r->half_z, c.half_z, 1e-5) << what;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(std::abs(r->tangent[k]), c.tangent[k], 1e-5) << what << " axis " << k;
    // add_ground leaves the edge fade alone, so this is the value a new ground part starts with.
    EXPECT_EQ(r->edge_fade, 0.4f) << what;
    expect_row(*r, farm::kSurfaces[c.row], what);
  }
}

TEST_F(EditorPlots, AnEditShowsOnTheNextFrameAndAStillSceneWritesNothing) {
  const std::size_t i = add_ground({10, 1, 8}, {0, 0, 0, 1}, "plowed");
  frames(3);
  ASSERT_NE(plot(i), nullptr);
  // Throws away the writes made while the part was spawned and placed, so the next count covers
  // the still frames alone.
  writes();
  frames(10);
  EXPECT_EQ(writes(), 0u) << "nothing changed, nothing written";

  // Each edit shows on the next frame (copied onto the part, then into its plot), written once.
  auto ground = [&]() -> core::GroundPart& { return std::get<core::GroundPart>(doc().def.parts[i].kind); };
  ground().edge_fade = 1.5f;
  // The second frame also shows that the edit isn't written again: a write each frame would count
  // 2.
  frames(2);
  EXPECT_EQ(plot(i)->edge_fade, 1.5f);
  EXPECT_EQ(writes(), 1u) << "edge fade";
  // A move goes through the part's transform rather than its ground settings, yet must still cost
  // a single write.
  doc().def.parts[i].translation = {3, 0, -2};
  frames(2);
  EXPECT_EQ(plot(i)->center, (std::array<float, 3>{3, 0, -2}));
  EXPECT_EQ(writes(), 1u) << "move";
  ground().surface = "garden";
  frames(2);
  expect_row(*plot(i), farm::kSurfaces[2], "garden");
  EXPECT_EQ(writes(), 1u) << "surface";
  frames(5);
  EXPECT_EQ(writes(), 0u);
}

TEST_F(EditorPlots, ARemovedGroundPartTakesItsMaterialAlong) {
  add_ground({4, 1, 4}, {0, 0, 0, 1}, "dirt");
  add_ground({4, 1, 4}, {0, 0, 0, 1}, "plowed");
  frames(3);
  ASSERT_EQ(materials().size(), 2u);
  doc().needs_rebuild = true;  // respawned parts get fresh previews; the old ones go
  frames(3);
  // Had the old previews kept their materials, there would be four.
  EXPECT_EQ(materials().size(), 2u);
  // Removing the dirt part moves the plowed one from index 1 to 0, which is why plot(0) is then
  // expected to show row 0.
  doc().selected = 0;
  delete_selected_part(doc());
  frames(3);
  EXPECT_EQ(materials().size(), 1u);
  ASSERT_NE(plot(0), nullptr);
  expect_row(*plot(0), farm::kSurfaces[0], "the part left");
  new_document(doc());
  frames(3);
  EXPECT_EQ(materials().size(), 0u);
}

}  // namespace
}  // namespace quarn::plugins::editor
