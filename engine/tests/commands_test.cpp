#include "quarn/engine/commands.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "size_classes.hpp"
#include "test_app.hpp"

namespace quarn::engine {
namespace {

using testing::Blob;

TEST(Commands, CarryComponentsOfEverySizeClassIntact) {
  testing::for_each_size_class([]<std::size_t N, std::size_t A>() {
    SCOPED_TRACE(::testing::Message() << N << " bytes aligned to " << A);
    using C = Blob<N, A>;
    App app;
    std::vector<Entity> inserted, spawned;
    app.add_systems(Update, [&](Commands cmd) {
      for (std::uint8_t seed = 0; seed < 40; ++seed) {
        inserted.push_back(cmd.spawn_empty().insert(C::filled(seed)).id());
        spawned.push_back(cmd.spawn(C::filled(seed), int{seed}).id());
      }
    });
    app.update();
    const World& w = app.world();
    for (std::uint8_t seed = 0; seed < 40; ++seed) {
      const C* a = w.get<C>(inserted[seed]);
      const C* b = w.get<C>(spawned[seed]);
      ASSERT_TRUE(a && b);
      EXPECT_TRUE(a->holds(seed));
      EXPECT_TRUE(b->holds(seed));
      EXPECT_EQ(testing::component_of<int>(w, spawned[seed]), seed);
    }
  });
}

}  // namespace
}  // namespace quarn::engine
