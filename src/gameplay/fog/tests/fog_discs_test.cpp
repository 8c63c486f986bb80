/*
 * Checks the fog from single discs up to the running plugin: make_disc's feathered edges and
 * refusals, the parsing of the test radius, the order and filtering in gather_discs, the packing
 * into the uniform, and the frame in which a material receives it. The gathering cases need no
 * engine App; only the plugin test at the end runs one. Radii are arc lengths on a sphere of
 * radius 12742, so radius / 12742 is the angle whose cosine a disc stores.
 */
#include "gameplay/fog/fog_discs.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "env_guard.hpp"
#include "gameplay/fog/fog_extension.hpp"
#include "gameplay/fog/fog_plugin.hpp"
#include "quarn/engine/default_plugins.hpp"
#include "quarn/protocol/balance/state.hpp"

namespace quarn::plugins::fog {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

protocol::PlayerId player(std::uint8_t b) {
  protocol::PlayerId p{};
  p[0] = b;
  return p;
}

TEST(FogDisc, RuleFeathersEightUnitsEachSide) {
  auto d = make_disc({0.0, 5.0, 0.0}, 200.0);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->center, (std::array<float, 3>{0.0f, 1.0f, 0.0f}));
  // The 200 unit radius is widened and narrowed by 8: 208 for the outer edge, 192 for the inner.
  // Cosine falls as the angle grows, so cos_outer is the smaller of the two.
  EXPECT_FLOAT_EQ(d->cos_outer, float(std::cos(208.0 / 12742.0)));
  EXPECT_FLOAT_EQ(d->cos_inner, float(std::cos(192.0 / 12742.0)));
  auto zero = make_disc({1.0, 0.0, 0.0}, 0.0);
  EXPECT_FLOAT_EQ(zero->cos_outer, float(std::cos(8.0 / 12742.0)));
  // With radius 0 the inner edge would lie at -8; it stops at angle 0, whose cosine is 1.
  EXPECT_EQ(zero->cos_inner, 1.0f);
  auto negative = make_disc({1.0, 0.0, 0.0}, -20.0);  // clamped to 0, never an inverted disc
  EXPECT_EQ(negative->cos_inner, 1.0f);
  EXPECT_FLOAT_EQ(negative->cos_outer, float(std::cos(8.0 / 12742.0)));
}

TEST(FogDisc, HugeRadiusClearsAllButTheAntipode) {
  // 60000 / 12742 is about 4.71 rad, more than the half turn of 3.14. Past that the cosine rises
  // again to about 0, which would shrink the cleared area, so the outer edge is expected to stop
  // at cosine -1.
  auto d = make_disc({0.0, 1.0, 0.0}, 60000.0);
  ASSERT_TRUE(d);
  EXPECT_FLOAT_EQ(d->cos_outer, -1.0f);  // the outer edge reaches the antipode
  EXPECT_LT(d->cos_inner, -0.99999f);
  EXPECT_GT(d->cos_inner, -1.0f);        // the antipode itself stays outside the core
  EXPECT_LT(0.0f, 1.0f - d->cos_outer);  // the north is well inside
}

TEST(FogDisc, BadCentresAndRadiiMakeNoDisc) {
  // A zero vector has no direction, and a NaN or infinite part in the centre or the radius would
  // spread into the stored cosines.
  for (auto [p, r] : {std::pair{glm::dvec3(0.0), 100.0}, std::pair{glm::dvec3(kNaN, 0, 1), 100.0},
                      std::pair{glm::dvec3(kInf, 0, 1), 100.0}, std::pair{glm::dvec3(0, 1, 0), kNaN},
                      std::pair{glm::dvec3(0, 1, 0), kInf}}) {
    EXPECT_FALSE(make_disc(p, r)) << p.x << " " << r;
  }
}

TEST(FogDisc, TestRadiusFromEnvironmentText) {
  EXPECT_EQ(fog_test_radius("1500"), 1500.0);
  EXPECT_EQ(fog_test_radius(" 0 "), 0.0);
  for (const char* bad : {"abc", "", "12x", "nan", "inf", "1e400"}) EXPECT_EQ(fog_test_radius(bad), 200.0) << bad;
}

TEST(FogDisc, NoiseOctavesFollowCloudsLevel) {
  const std::array<std::uint32_t, 7> expected{0, 0, 2, 3, 3, 3, 3};
  for (std::uint8_t c = 0; c < 7; ++c) EXPECT_EQ(fog_noise_octaves(c), expected[c]) << int(c);
  EXPECT_EQ(fog_noise_octaves(255), 3u);
}

TEST(FogGather, OwnAndAlliedDiscsInOrder) {
  FogSources s;
  s.me = player(1);
  s.allies = {player(2)};
  s.territory = DiscCircle{s.me, {0, 0, 12742}, 300.0};
  s.territories = {{player(1), {0, 0, 12742}, 300.0}, {player(2), {12742, 0, 0}, 250.0}, {player(3), {-1, 0, 0}, 90.0}};
  // An offset of 0.005 rad is about 64 units, well inside the 300 unit territory, so this
  // settlement is expected to add no disc of its own.
  const glm::dvec3 inside = glm::normalize(glm::dvec3(0.005, 0, 1)) * 12742.0;  // 64 units from own centre
  s.settlements = {{player(1), inside},
                   {player(2), {0, 12742, 0}},
                   {player(2), glm::normalize(glm::dvec3(0.001, 1, 0)) * 12742.0},
                   {player(3), {0, -12742, 0}}};
  s.scouts = {{0, 0, -12742}};
  s.scout_radius = 70.0;
  auto discs = gather_discs(s);
  // own territory once, ally's territory, two ally settlements side by side, one scout
  ASSERT_EQ(discs.size(), 5u);
  // The own territory is given both as s.territory and in s.territories, and must come out once.
  // Player 3 is neither the player nor an ally, so neither its territory nor its settlement
  // appears.
  EXPECT_EQ(discs[0].center, (std::array<float, 3>{0, 0, 1}));
  EXPECT_EQ(discs[1].center, (std::array<float, 3>{1, 0, 0}));
  // The ally's two settlements lie 0.001 rad, about 13 units, apart and both stay: nearness to
  // another settlement does not drop one, as lying inside a territory does.
  EXPECT_EQ(discs[2].cos_outer, kSettlementCosOuter);
  EXPECT_EQ(discs[2].cos_inner, kSettlementCosInner);
  EXPECT_EQ(discs[3].cos_inner, kSettlementCosInner);
  EXPECT_EQ(discs[4].center, (std::array<float, 3>{0, 0, -1}));
}

TEST(FogGather, FortyCandidatesKeepTheFirst32) {
  FogSources s;
  s.me = player(1);
  s.test_radius = 10.0;
  // 39 scouts and the test disc make 40 candidates. The scout positions are not unit length, since
  // only their direction counts.
  for (int i = 0; i < 39; ++i) s.scouts.push_back({std::cos(i * 0.1), std::sin(i * 0.1), 0.3});
  s.scout_radius = 50.0;
  auto discs = gather_discs(s);
  ASSERT_EQ(discs.size(), 40u);
  FogUniform u = build_fog_uniform(discs, 2);
  EXPECT_EQ(u.count, 32u);
  EXPECT_EQ(u.enabled, 1u);
  EXPECT_EQ(u.noise_octaves, 2u);
  EXPECT_EQ(u.discs[31], discs[31]);
  // The test disc at the north comes first, so the cut at 32 falls on the last scouts.
  EXPECT_EQ(u.discs[0].center, (std::array<float, 3>{0, 1, 0}));
}

TEST(FogGather, NoDiscsMeansNoFog) {
  FogUniform u = build_fog_uniform({}, 4);
  EXPECT_EQ(u.count, 0u);
  EXPECT_EQ(u.enabled, 0u);
  EXPECT_EQ(u.noise_octaves, 3u);
  for (const FogDisc& d : u.discs) EXPECT_EQ(d, FogDisc{});
  auto one = build_fog_uniform({*make_disc({0, 1, 0}, 200.0)}, 0);
  EXPECT_EQ(one.count, 1u);
  for (std::size_t i = 1; i < 32; ++i) EXPECT_EQ(one.discs[i], FogDisc{});
}

TEST(FogGather, SessionSourcesWithTestDisc) {
  game::Session session;
  session.me = player(7);
  // The unreadable text gives the default radius of 200, and 200 - 8 = 192 is the inner edge
  // checked below.
  FogSources s = fog_sources(session, std::string("abc"));
  auto discs = gather_discs(s);
  ASSERT_EQ(discs.size(), 1u);
  EXPECT_EQ(discs[0].center, (std::array<float, 3>{0, 1, 0}));
  EXPECT_FLOAT_EQ(discs[0].cos_inner, float(std::cos(192.0 / 12742.0)));
}

// Only the own scouts see: where their route has taken them at the game time.
TEST(FogGather, OwnScoutsWhereTheyWalked) {
  units::UnitRegistry registry;
  auto unit = [&](std::uint64_t id, protocol::PlayerId owner, protocol::UnitKind kind) {
    protocol::UnitRecord r;
    r.id = id;
    r.owner = owner;
    r.kind = kind;
    r.route.points = {{0, 0, 1}, {1, 0, 0}};
    r.route.depart = 100.0;
    r.route.speed = 12742.0 * 3.14159265358979 / 2.0 / 10.0;  // the quarter circle in 10 s
    registry.units[id] = {r, std::make_shared<const units::UnitRoute>(units::prepare_route(r.route))};
  };
  unit(1, player(7), protocol::UnitKind::Scout);
  unit(2, player(8), protocol::UnitKind::Scout);
  unit(3, player(7), protocol::UnitKind::Villager);
  FogSources s;
  s.me = player(7);
  s.allies = {player(8)};
  // Departing at 100 and asking at 105 is half of the 10 s walk, so the scout stands at 45
  // degrees, where x and z are both sqrt(0.5).
  add_scouts(s, registry, 105.0);
  ASSERT_EQ(s.scouts.size(), 1u) << "allies' scouts and own villagers see nothing";
  EXPECT_NEAR(s.scouts[0].x, std::sqrt(0.5), 1e-6) << "halfway along its route";
  EXPECT_NEAR(s.scouts[0].z, std::sqrt(0.5), 1e-6);
  EXPECT_EQ(s.scout_radius, protocol::balance::current_balance()->people.scout_vision_gu);
  const auto discs = gather_discs(s);
  ASSERT_EQ(discs.size(), 1u);
  EXPECT_FLOAT_EQ(discs[0].cos_outer, float(std::cos((s.scout_radius + 8.0) / 12742.0)));
}

// The guild shares its vision: the other members' territories clear the fog,
// a stranger's does not, and a huge member list is cut at the bound.
TEST(FogGather, GuildMembersAreTheAllies) {
  FogSources s;
  s.me = player(1);
  guilds::MyGuild guild;
  add_allies(s, guild);
  EXPECT_TRUE(s.allies.empty()) << "no guild, no allies";
  guild.guild = protocol::Guild{};
  guild.guild->members = {{player(1), "me"}, {player(9), "ally"}, {player(4), "ally"}};
  add_allies(s, guild);
  EXPECT_EQ(s.allies, (std::vector<protocol::PlayerId>{player(9), player(4)})) << "the player is no ally of their own";
  // The territories are listed 4, 5, 9 while the allies are 9, 4: the discs follow the order of
  // the territories.
  s.territories = {{player(4), {12742, 0, 0}, 250.0}, {player(5), {-12742, 0, 0}, 250.0}, {player(9), {0, 12742, 0}, 90.0}};
  const auto discs = gather_discs(s);
  ASSERT_EQ(discs.size(), 2u) << "the two allies' territories, in order, and not the stranger's";
  EXPECT_GT(discs[0].center[0], 0.9f);
  EXPECT_GT(discs[1].center[1], 0.9f);

  guild.guild->members.assign(kMaxAllies + 50, {player(3), "m"});
  add_allies(s, guild);
  EXPECT_EQ(s.allies.size(), kMaxAllies);
}

TEST(FogExtension, BindsTheUniformAt100) {
  FogExtension e;
  std::vector<engine::render::MaterialBinding> out;
  ASSERT_TRUE(e.bindings(out, {}));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].binding, 100u);
  EXPECT_EQ(out[0].bytes.size(), 1040u);
}

// The plugin publishes the discs once a game is joined, and a fogged material
// made meanwhile (a vein's rock) takes them in the next frame.
TEST(FogPlugin, PublishesTheDiscsOnceJoinedForTheFoggedMaterials) {
  core::EnvGuard env;
  // A test radius left in the environment would add a second disc and break the count of 1.
  env.unset("QUARN_FOG_TEST");
  engine::App app;
  engine::World& w = app.world();
  app.add_plugins(engine::MinimalPlugins{});
  app.insert_resource(game::Session{});
  app.add_plugins(FogPlugin{});
  app.update();
  EXPECT_FALSE(w.resource<material::FrameInputs>().fog.value) << "not joined: nothing published";

  auto& session = w.resource_mut<game::Session>();
  session.me = player(1);
  session.territory = game::TerritoryCircle{{0.0, 12742.0, 0.0}, 300.0};
  app.update();
  const auto& published = w.resource<material::FrameInputs>().fog.value;
  ASSERT_TRUE(published);
  EXPECT_EQ(std::pair(published->enabled, published->count), std::pair(1u, 1u));

  const auto rock = material::add_material(w, FogMaterial{});
  app.update();
  EXPECT_EQ(w.resource<engine::Assets<FogMaterial>>().get(rock)->extension.fog, *published);
}

}  // namespace
}  // namespace quarn::plugins::fog
