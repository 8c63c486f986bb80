/*
 * Runs the farm plugin on building assets in which two kinds lack their composite. It checks that
 * each gap is logged once, over several updates, and that the other kinds still reach
 * FarmComposites.
 */
#include "gameplay/buildings/farm_buildings.hpp"

#include <gtest/gtest.h>

#include "gameplay/buildings/buildings_types.hpp"
#include "world/farm/farm_site.hpp"
#include "quarn/engine/default_plugins.hpp"

namespace quarn::plugins::farm {
namespace {

std::size_t occurrences(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  // The search goes on one character after the last match, so overlapping matches count too.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(FarmBuildings, AKindWithoutItsCompositeIsReportedOnceAndTheOthersAreTaken) {
  engine::App app;
  app.add_plugins(engine::MinimalPlugins{});
  app.add_plugins(FarmBuildingsPlugin{});
  game::buildings::BuildingAssets assets;
  for (std::uint8_t kind = 0; kind < protocol::kBuildingKindCount; ++kind) {
    if (kind != 5 && kind != 9) assets.composites.emplace(kind, core::CompositeDef{});
  }
  app.insert_resource(std::move(assets));
  ::testing::internal::CaptureStderr();
  // Three updates, because a report repeated each frame would push the count above two.
  for (int i = 0; i < 3; ++i) app.update();
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The total rules out reports for further kinds; the two lines after it tie one report to each
  // missing kind.
  EXPECT_EQ(occurrences(log, "composite mancante per un tipo di edificio"), 2u) << log;
  EXPECT_EQ(occurrences(log, "composite mancante per un tipo di edificio: CerealField"), 1u) << log;
  EXPECT_EQ(occurrences(log, "composite mancante per un tipo di edificio: VegetableGarden"), 1u) << log;
  const auto* c = app.world().get_resource<FarmComposites>();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->by_kind.size(), protocol::kBuildingKindCount - 2);
}

}  // namespace
}  // namespace quarn::plugins::farm
