#pragma once
// The visibility discs of the fog of war, gathered from what the client
// mirrors of the game: a test disc (QUARN_FOG_TEST), the own territory, the
// territories and settlements of the player and the guild's allies, and the
// player's own scouts; at most 32 reach the uniform, in the order gathered.
// Pure functions, for the system and its tests.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "kit/material/fog_uniform.hpp"
#include "quarn/core/cube.hpp"
#include "quarn/protocol/types.hpp"

namespace quarn::plugins::fog {

// Game units of soft edge on each side of a disc's radius.
inline constexpr double kFeather = 8.0;
// The largest radius that is still a disc: beyond it the outer edge would
// pass the antipode, where the cosine turns back.
inline constexpr double kMaxDiscRadius = 3.14159265358979323846 * core::PLANET_RADIUS - kFeather;
// A settlement's own disc: radius 140 with the feather (cos(148/12742), cos(132/12742)).
inline constexpr float kSettlementCosOuter = 0.99993253f;
inline constexpr float kSettlementCosInner = 0.99994636f;
inline constexpr std::size_t kMaxDiscs = 32;

// A disc of radius r (game units) around the point p (any length); nothing
// when p has no direction or p or r is not finite. r is clamped to
// [0, kMaxDiscRadius].
std::optional<FogDisc> make_disc(const glm::dvec3& p, double r);

// The radius of the test disc from QUARN_FOG_TEST's text: its number, or 200
// when it is not a finite number.
double fog_test_radius(const std::string& text);

// Noise octaves of the haze for the clouds quality level.
std::uint32_t fog_noise_octaves(std::uint8_t clouds_level);

struct DiscCircle {
  protocol::PlayerId owner{};
  glm::dvec3 center{0.0};
  double radius = 0.0;
};
struct DiscPoint {
  protocol::PlayerId owner{};
  glm::dvec3 at{0.0};
};

// What the discs are gathered from. `scouts` are the own scouts' positions
// now and `scout_radius` their vision.
struct FogSources {
  protocol::PlayerId me{};
  std::optional<double> test_radius;
  std::vector<protocol::PlayerId> allies;
  std::optional<DiscCircle> territory;
  std::vector<DiscCircle> territories;
  std::vector<DiscPoint> settlements;
  std::vector<glm::dvec3> scouts;
  double scout_radius = 0.0;
};

// The discs in gathering order (test, own territory, territories, settlements
// outside the discs so far, scouts), not yet cut to 32. The own territory,
// when it is also among `territories`, counts once.
std::vector<FogDisc> gather_discs(const FogSources& sources);

// The uniform of the first 32 discs.
FogUniform build_fog_uniform(const std::vector<FogDisc>& discs, std::uint8_t clouds_level);

}  // namespace quarn::plugins::fog
