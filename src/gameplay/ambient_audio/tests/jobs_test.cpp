/*
 * Checks how working units are turned into job sounds in two steps. collect_job_candidates picks
 * the audible working units from a registry, nearest first, and step_job_timers keeps one timer
 * per candidate and returns the sounds that are due. Both work on the same JobSfxState, which
 * holds the timers, the random state and the cached route caps. The tests pass the time in as a
 * number, so no frames have to run. Exact draws can be expected because a new state starts from a
 * fixed random state.
 */
#include "gameplay/ambient_audio/jobs.hpp"

#include <gtest/gtest.h>

#include <map>

#include "audio_test_app.hpp"
#include "quarn/core/cube.hpp"

namespace quarn::plugins::ambient_audio {
namespace {

using protocol::UnitActivity;
using protocol::UnitRecord;

// A unit that stands still: its route is a single point, moved onto the unit sphere because routes
// hold directions and not metres. It is working unless another activity is passed.
UnitRecord standing(std::uint64_t id, core::Vec3d at, UnitActivity a = UnitActivity::Chopping) {
  UnitRecord r;
  r.id = id;
  r.activity = a;
  r.route.points = {core::normalize_or_zero(at)};
  return r;
}

// A registry holding these records, routes prepared as the units feature does.
struct Units {
  units::UnitRegistry registry;
  Units(std::initializer_list<UnitRecord> rows) {
    for (const auto& r : rows) add(r);
  }
  void add(const UnitRecord& r) {
    // Adding an id again replaces the record and makes a new route object. The cap test at the end
    // relies on this to see a cached cap renewed.
    registry.units[r.id] = {r, std::make_shared<const units::UnitRoute>(units::prepare_route(r.route))};
  }
};

// A point on the sphere `metres` along the ground from (0, 0, 1) towards +x.
core::Vec3d ground(double metres) {
  // Arc length divided by radius gives the angle in radians, so distances are measured along the
  // ground and not through it.
  const double a = metres / core::PLANET_RADIUS;
  return {std::sin(a), 0.0, std::cos(a)};
}

TEST(JobSounds, HearingEdgeAndTheNearestEight) {
  JobSfxState s;
  Units u{standing(1, {0, 0, 1})};
  // The listener hovers straight above the unit, so the height is the distance. Exactly 150 m is
  // still heard and one centimetre more is not.
  EXPECT_EQ(collect_job_candidates(s, u.registry, {0, 0, core::PLANET_RADIUS + 150.0}, 0.0).size(), 1u);
  EXPECT_TRUE(collect_job_candidates(s, u.registry, {0, 0, core::PLANET_RADIUS + 150.01}, 0.0).empty());

  // Nine working units at 10, 20 … 90 (listed farthest first), and an idle one at 0.
  Units nine{};
  // Unit i stands at i times 10 m, so ids 1 to 8 are the eight nearest. Adding them farthest first
  // shows that the result is sorted by distance and not by insertion.
  for (int i = 9; i >= 1; --i) nine.add(standing(static_cast<std::uint64_t>(i), ground(i * 10.0)));
  // This unit is the nearest of all but only walks, so it must not take one of the eight places.
  nine.add(standing(100, ground(0.0), UnitActivity::Walking));
  const core::Vec3d l = ground(0.0) * (core::PLANET_RADIUS + 5.0);
  auto c = collect_job_candidates(s, nine.registry, l, 0.0);
  ASSERT_EQ(c.size(), kMaxHeardUnits);
  EXPECT_EQ(c.front().id, 1u);
  EXPECT_EQ(c.back().id, 8u);
  SoundCatalog none;
  step_job_timers(s, c, 0.0, 1.0f, none);
  EXPECT_EQ(s.timers.size(), 8u);
  EXPECT_FALSE(s.timers.contains(9)) << "the ninth unit gets no timer";
  // The nearest stops working: the ninth moves up and waits 0.45 s from now.
  nine.registry.units.at(1).record.activity = UnitActivity::Idle;
  c = collect_job_candidates(s, nine.registry, l, 0.0);
  step_job_timers(s, c, 2.0, 1.0f, none);
  EXPECT_FALSE(s.timers.contains(1));
  // The new timer counts from the step in which the unit became a candidate: 2.0 + 0.45 = 2.45. It
  // does not inherit the timer of the unit it replaced.
  EXPECT_DOUBLE_EQ(s.timers.at(9), 2.45);
}

TEST(JobSounds, FirstSoundAfter045ThenSpreadIntervals) {
  testing::AudioTestApp t;
  t.start();
  SoundCatalog cat;
  for (int i = 0; i < 3; ++i) cat.jobs[JobSoundKind::ChopWood].push_back(t.add({0.1f}));
  JobSfxState s;
  const std::vector<JobCandidate> chopper{{7, {0, 0, 0}, JobSoundKind::ChopWood, 1.0f}};
  // The first step only sets the timer to 10.0 + 0.45 = 10.45 and plays nothing.
  EXPECT_TRUE(step_job_timers(s, chopper, 10.0, 1.0f, cat).empty());
  EXPECT_TRUE(step_job_timers(s, chopper, 10.4499, 1.0f, cat).empty());
  const auto first = step_job_timers(s, chopper, 10.45, 1.0f, cat);
  ASSERT_EQ(first.size(), 1u) << "a timer equal to now plays";
  // The interval and the variant with index 1 are the first draws from the fixed random state. A
  // change in the number or order of draws changes both.
  EXPECT_NEAR(s.timers.at(7) - 10.45, 1.1898, 1e-4);
  EXPECT_EQ(first[0].sound, cat.jobs[JobSoundKind::ChopWood][1]);

  // Many draws stay within the spread of each kind.
  const std::pair<JobSoundKind, std::pair<double, double>> kinds[] = {
      {JobSoundKind::ChopWood, {0.897, 1.403}}, {JobSoundKind::MineStone, {0.819, 1.281}},
      {JobSoundKind::DigClay, {1.014, 1.586}}};
  for (const auto& [kind, range] : kinds) {
    JobSfxState k;
    const std::vector<JobCandidate> one{{1, {0, 0, 0}, kind, 1.0f}};
    double now = 0.0;
    step_job_timers(k, one, now, 1.0f, cat);
    // Time jumps straight to the timer, so each of the 500 steps is due and draws a new interval.
    // Two of the kinds have no clips in this catalogue, and their timers must still be set again.
    now = k.timers.at(1);
    for (int i = 0; i < 500; ++i) {
      step_job_timers(k, one, now, 1.0f, cat);
      const double interval = k.timers.at(1) - now;
      ASSERT_GE(interval, range.first - 1e-6) << job_name(kind);
      ASSERT_LE(interval, range.second + 1e-6) << job_name(kind);
      now = k.timers.at(1);
    }
  }
}

// The timer of unit 5 goes because that unit is not among the candidates, even though the bus is
// silent. A level of NaN counts as silent as well.
TEST(JobSounds, MutedBusCreatesNoTimersButStillDropsGoneUnits) {
  JobSfxState s;
  s.timers[5] = 3.0;
  const std::vector<JobCandidate> one{{1, {0, 0, 0}, JobSoundKind::DigClay, 1.0f}};
  EXPECT_TRUE(step_job_timers(s, one, 0.0, 0.0001f, SoundCatalog{}).empty());
  EXPECT_TRUE(s.timers.empty());
  EXPECT_TRUE(step_job_timers(s, one, 0.0, NAN, SoundCatalog{}).empty());
  EXPECT_TRUE(s.timers.empty());
}

TEST(JobSounds, TimersKeepTheirPrecisionOnLongRuns) {
  // A month of engine time: single-precision seconds would step by 2 s here.
  JobSfxState s;
  const double start = 2'592'000.0 + 0.01;
  const std::vector<JobCandidate> one{{1, {0, 0, 0}, JobSoundKind::ChopWood, 1.0f}};
  step_job_timers(s, one, start, 1.0f, SoundCatalog{});
  // At this size neighbouring doubles lie about 5e-10 s apart, so adding 0.45 s loses nothing that
  // matters.
  EXPECT_DOUBLE_EQ(s.timers.at(1), start + 0.45);
  const auto rng = s.rng;
  step_job_timers(s, one, start + 0.44, 1.0f, SoundCatalog{});
  // An unchanged random state proves that a waiting timer draws nothing, so the sequence does not
  // depend on the frame rate.
  EXPECT_EQ(s.rng, rng) << "not due yet";
}

TEST(JobSounds, RouteCapsSkipUnitsThatCannotBeHeard) {
  protocol::Route walk;
  walk.points = {ground(-2000.0), ground(2000.0)};  // passes under the listener
  const RouteCap cap = route_cap(units::prepare_route(walk));
  EXPECT_FALSE(cap.everywhere);
  const core::Vec3d above = ground(0.0) * (core::PLANET_RADIUS + 100.0);
  EXPECT_TRUE(cap_in_reach(cap, above, 150.0));
  // A quarter turn away from the route, at the same height as the first listener. Only the
  // direction differs, so the cap has to do the rejecting.
  const core::Vec3d aside = core::Vec3d(0, 1, 0) * (core::PLANET_RADIUS + 100.0);
  EXPECT_FALSE(cap_in_reach(cap, aside, 150.0));
  // A route without points gives nothing to bound, so its cap covers everything and the unit is
  // never skipped by it.
  EXPECT_TRUE(route_cap(units::UnitRoute{}).everywhere);
  protocol::Route half;  // from pole to pole: no cap smaller than a hemisphere
  half.points = {{0, 1, 0}, {1, 0, 0}, {0, -1, 0}};
  EXPECT_TRUE(route_cap(units::prepare_route(half)).everywhere);

  // One cap per record: kept while the registry holds that route, made again for a new one.
  JobSfxState s;
  Units far{standing(3, ground(5000.0))};
  EXPECT_TRUE(collect_job_candidates(s, far.registry, above, 0.0).empty());
  // The unit 5 km away is no candidate, yet its cap is kept, so the next frame can reject it
  // without computing the cap again.
  ASSERT_TRUE(s.caps.contains(3));
  const auto first = s.caps.at(3).route;
  collect_job_candidates(s, far.registry, above, 0.0);
  EXPECT_EQ(s.caps.at(3).route, first);
  // The same id now stands 20 m from the point below the listener, about 102 m away. With the old
  // cap it would still be skipped.
  far.add(standing(3, ground(20.0)));
  EXPECT_EQ(collect_job_candidates(s, far.registry, above, 0.0).size(), 1u) << "the new record's cap";
}

}  // namespace
}  // namespace quarn::plugins::ambient_audio
