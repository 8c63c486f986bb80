#pragma once
// Small shared types of the protocol: player ids, vectors, the planet radius.

#include <array>
#include <cstdint>

#include "quarn/core/cube.hpp"
#include "quarn/core/vec.hpp"

namespace quarn::protocol {

// 32 bytes that key every per-player table: an Ed25519 public key, or an id
// derived from an account (see handshake.hpp).
using PlayerId = std::array<std::uint8_t, 32>;

// Positions and directions: three f64, 24 bytes on the wire.
using core::Vec3d;
using core::PLANET_RADIUS;

}  // namespace quarn::protocol
