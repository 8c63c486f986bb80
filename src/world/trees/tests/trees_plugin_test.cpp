// The forest in the statistics overlay: its domain is listed with the others
// and shows the standing trees with their memory.
#include "world/trees/trees_plugin.hpp"

#include <gtest/gtest.h>

#include "dev/stats/stats_plugin.hpp"
#include "shared/console_types.hpp"
#include "world/planet/planet_sources.hpp"
#include "world/trees/trees_types.hpp"
#include "quarn/engine/default_plugins.hpp"
#include "quarn/engine/message.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/time.hpp"
#include "quarn/engine/ui/text.hpp"

namespace quarn::plugins::trees {
namespace {

TEST(TreesPlugin, TheOverlayListsTheTreesDomain) {
  engine::App app;
  app.add_plugins(engine::DefaultPlugins::headless());
  app.insert_resource(engine::TimeUpdateStrategy::manual(0.3));
  planet::PlanetSources sources;
  sources.felled_trees = std::make_shared<planet::FelledTrees>();
  app.insert_resource(std::move(sources));
  app.add_plugins(TreesPlugin{});
  app.add_plugins(stats::StatsPlugin{});
  const auto& domains = app.world().resource<stats::DomainList>().domains;
  ASSERT_EQ(domains.size(), 1u);
  EXPECT_EQ(domains[0].name, "trees");
  EXPECT_EQ(domains[0].paths.count, "domain/trees/count");
  EXPECT_EQ(domains[0].paths.ram, "domain/trees/ram");
  EXPECT_EQ(domains[0].paths.vram, "domain/trees/vram");
  for (std::uint64_t id = 1; id <= 3; ++id) app.world().spawn(engine::Transform{}, Tree{id, {3, 15}, false, false, false});
  engine::write_message(app.world(), stats::StatsToggle{});
  for (int i = 0; i < 4; ++i) app.update();  // measured every 0.5 s
  std::string text;
  for (auto [t, tag] : app.world().query<engine::ui::Text, stats::StatsText>()) text = t.value;
  // 16 B of records and 64 B of instance data a tree (no shared meshes here).
  EXPECT_NE(text.find("  trees             3       48 B      192 B"), std::string::npos) << text;
}

}  // namespace
}  // namespace quarn::plugins::trees
