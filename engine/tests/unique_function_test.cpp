/*
 * Stores callables of many sizes and alignments in UniqueFunction, moves them about, and checks
 * that the captured bytes, the alignment and the number of live captures stay right.
 */
#include "quarn/engine/unique_function.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "size_classes.hpp"

namespace quarn::engine {
namespace {

using testing::Blob;

TEST(UniqueFunction, KeepsCallablesOfEverySizeClassIntactThroughMoves) {
  testing::for_each_size_class([]<std::size_t N, std::size_t A>() {
    SCOPED_TRACE(::testing::Message() << N << " bytes aligned to " << A);
    // Each stored callable holds one reference, so the count reveals a capture destroyed twice or
    // not at all.
    auto owner = std::make_shared<int>(0);
    {
      std::vector<UniqueFunction<bool(std::uint8_t)>> fns;
      for (std::uint8_t seed = 0; seed < 5; ++seed) {  // growth moves the earlier ones
        fns.emplace_back([blob = Blob<N, A>::filled(seed), owner, seed](std::uint8_t asked) {
          return asked == seed && blob.holds(seed) && reinterpret_cast<std::uintptr_t>(&blob) % A == 0;
        });
      }
      UniqueFunction<bool(std::uint8_t)> moved = std::move(fns[2]);
      fns[2] = std::move(fns[4]);
      EXPECT_FALSE(fns[4]);
      EXPECT_TRUE(moved(2));
      EXPECT_TRUE(fns[2](4));
      for (std::uint8_t seed : {0, 1, 3}) EXPECT_TRUE(fns[seed](seed));
      // The local owner plus five callables: three untouched, one in moved, and one now in slot 2.
      // The emptied slot 4 holds none.
      EXPECT_EQ(owner.use_count(), 6);
    }
    EXPECT_EQ(owner.use_count(), 1) << "every copy destroyed once";
  });
}

}  // namespace
}  // namespace quarn::engine
