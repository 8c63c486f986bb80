#pragma once
// The world seed of the accepted join: a resource the network pump sets on
// each Welcome and keeps after the session ends, read by the terrain and the
// placement code that have no use for the whole `Session`.

#include <cstdint>

namespace quarn::game {

struct WorldSeed {
  std::uint64_t value = 0;
};

}  // namespace quarn::game
