/*
 * Turns the positions and radii the client knows into discs on the unit sphere and packs them into
 * the fog uniform. A disc is a unit centre with the cosines of its two edges, so a dot product
 * tells whether a direction lies inside. gather_discs collects them and build_fog_uniform keeps
 * the first kMaxDiscs, so the gathering order decides which are lost when there are too many. The
 * functions share no mutable state.
 */
#include "gameplay/fog/fog_discs.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "quarn/core/cube.hpp"
#include "quarn/protocol/text.hpp"

namespace quarn::plugins::fog {

std::optional<FogDisc> make_disc(const glm::dvec3& p, double r) {
  const double len = glm::length(p);
  if (!std::isfinite(len) || !(len > 0.0) || !std::isfinite(r)) return std::nullopt;
  r = std::clamp(r, 0.0, kMaxDiscRadius);
  const glm::dvec3 c = p / len;
  FogDisc d;
  d.center = {float(c.x), float(c.y), float(c.z)};
  d.cos_outer = float(std::cos((r + kFeather) / core::PLANET_RADIUS));
  // The cosine falls with distance, so the inner edge has the larger one. A radius of 5 would put
  // it at -3; it stays at 0, cosine 1.
  d.cos_inner = float(std::cos(std::max(r - kFeather, 0.0) / core::PLANET_RADIUS));
  return d;
}

double fog_test_radius(const std::string& text) {
  const std::string t(protocol::trim_white(text));
  double v = 0.0;
  const char* end = t.data() + t.size();
  auto [ptr, ec] = std::from_chars(t.data(), end, v);
  // The whole trimmed text must be a number: " 150 " gives 150, "150m" gives 200. A negative one
  // passes and make_disc clamps it to 0.
  if (ec != std::errc{} || ptr != end || !std::isfinite(v)) return 200.0;
  return v;
}

std::uint32_t fog_noise_octaves(std::uint8_t clouds_level) {
  static constexpr std::array<std::uint32_t, 5> kOctaves{0, 0, 2, 3, 3};
  return kOctaves[std::min<std::size_t>(clouds_level, 4)];
}

namespace {

// u must be of unit length. A point in the feather is not in the core, so a settlement there keeps
// its own disc.
bool in_core(const glm::dvec3& u, const FogDisc& d) {
  const glm::dvec3 c = glm::normalize(glm::dvec3(d.center[0], d.center[1], d.center[2]));
  return glm::dot(u, c) >= double(d.cos_inner);
}

}  // namespace

std::vector<FogDisc> gather_discs(const FogSources& s) {
  std::vector<FogDisc> discs;
  auto push = [&](const glm::dvec3& p, double r) {
    if (auto d = make_disc(p, r)) discs.push_back(*d);
  };
  // Each territory and settlement asks whether its owner counts: the allies
  // are looked up sorted, so a large guild costs a logarithm per owner.
  std::vector<protocol::PlayerId> allies = s.allies;
  std::sort(allies.begin(), allies.end());
  auto counts = [&](const protocol::PlayerId& owner) {
    return owner == s.me || std::binary_search(allies.begin(), allies.end(), owner);
  };
  if (s.test_radius) push({0.0, 1.0, 0.0}, *s.test_radius);
  if (s.territory) push(s.territory->center, s.territory->radius);
  for (const DiscCircle& t : s.territories) {
    if (s.territory && t.owner == s.me) continue;  // already in as the own territory
    if (counts(t.owner)) push(t.center, t.radius);
  }
  // Settlements are compared only with the discs gathered up to here, never with each other, so
  // two neighbours both get one.
  const std::size_t before_settlements = discs.size();
  std::vector<glm::dvec3> open;
  for (const DiscPoint& p : s.settlements) {
    if (!counts(p.owner)) continue;
    const double len = glm::length(p.at);
    if (!std::isfinite(len) || !(len > 0.0)) continue;
    const glm::dvec3 u = p.at / len;
    const bool covered = std::any_of(discs.begin(), discs.begin() + std::ptrdiff_t(before_settlements),
                                     [&](const FogDisc& d) { return in_core(u, d); });
    if (!covered) open.push_back(u);
  }
  for (const glm::dvec3& u : open) {
    FogDisc d;
    d.center = {float(u.x), float(u.y), float(u.z)};
    d.cos_outer = kSettlementCosOuter;
    d.cos_inner = kSettlementCosInner;
    discs.push_back(d);
  }
  for (const glm::dvec3& p : s.scouts) push(p, s.scout_radius);
  return discs;
}

FogUniform build_fog_uniform(const std::vector<FogDisc>& discs, std::uint8_t clouds_level) {
  FogUniform u;
  // Capped before the copy: 40 discs give a count of 32 and the last 8 are dropped.
  u.count = std::uint32_t(std::min(discs.size(), kMaxDiscs));
  std::copy_n(discs.begin(), u.count, u.discs.begin());
  u.enabled = discs.empty() ? 0u : 1u;
  u.noise_octaves = fog_noise_octaves(clouds_level);
  return u;
}

}  // namespace quarn::plugins::fog
