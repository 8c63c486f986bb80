/*
 * Shares one process-wide seed, 0 until published; a reader that sees it also sees the publisher's
 * earlier writes.
 */
#include "shared/world_seed.hpp"

#include <atomic>

namespace quarn::game {

namespace {
std::atomic<std::uint64_t> g_seed{0};
}  // namespace

void publish_world_seed(std::uint64_t seed) { g_seed.store(seed, std::memory_order_release); }
std::uint64_t world_seed() { return g_seed.load(std::memory_order_acquire); }

}  // namespace quarn::game
