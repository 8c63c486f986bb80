/*
 * Checks the store that derives the current balance from a base and a list of events, where an
 * event holds an optional end time, a source and a JSON patch. Changes are worked out in full
 * before they take effect, so a refused one leaves the old value in place. Further tests cover the
 * helpers that patch, compare and summarise balances, and the process-wide balance fed by text
 * from a server. That last one is shared between tests, so whoever changes it must put the
 * defaults back.
 */
#include "quarn/protocol/balance/state.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "quarn/protocol/balance/json.hpp"
#include "quarn/protocol/balance/patch.hpp"

namespace quarn::protocol::balance {
namespace {

TEST(BalanceState, FirstReadersShareTheDefaults) {
  BalanceStore store;
  BalancePtr a, b;
  // Two threads ask for the first value at the same time. They must get the same object, not two
  // equal copies, which is why the pointers are compared.
  std::thread t([&] { a = store.current(); });
  b = store.current();
  // The join must come before a is read, as it orders the thread's write ahead of the checks.
  t.join();
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(*a, default_balance());
}

TEST(BalanceState, EventsApplyReplaceAndExpire) {
  BalanceStore store;
  ASSERT_TRUE(store.add_event({100.0, "console", R"({"work":{"chop_secs":1}})"}));
  EXPECT_EQ(store.current()->work.chop_secs, 1.0);
  EXPECT_EQ(store.next_expiry(), 100.0);
  // The source is the key: a second "console" event replaces the first instead of stacking on it.
  // One event remains, and chop_secs falls back from 1 to the default 360.
  ASSERT_TRUE(store.add_event({std::nullopt, "console", R"({"work":{"mine_secs":2}})"}));
  ASSERT_EQ(store.events().size(), 1u);
  EXPECT_EQ(store.current()->work.chop_secs, 360.0);
  EXPECT_EQ(store.current()->work.mine_secs, 2.0);
  ASSERT_TRUE(store.add_event({50.0, "storm", R"({"world":{"tree_regrow_days":5}})"}));
  EXPECT_FALSE(store.expire(49.0));
  EXPECT_TRUE(store.expire(50.0));  // an end equal to now expires
  // The value returns to the default because the balance is worked out again from the base without
  // the storm event.
  EXPECT_EQ(store.current()->world.tree_regrow_days, 20.0);
  EXPECT_EQ(store.current()->work.mine_secs, 2.0);  // no end: stays
  EXPECT_FALSE(store.expire(1e18));
  // With no end time left the answer is infinity, which a caller can compare with the clock like
  // any other time.
  EXPECT_EQ(store.next_expiry(), std::numeric_limits<double>::infinity());
}

TEST(BalanceState, RefusedChangesLeaveEverythingAsItWas) {
  BalanceStore store;
  const auto refused = store.add_event({std::nullopt, "bad", R"({"work":{"chop":1}})"});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("patch non applicabile: unknown field `chop`"));
  EXPECT_TRUE(store.events().empty());

  // An event that only applies on top of another: adding it alone is fine
  // against the base, but a new base that breaks the first one is refused
  // whole, with the current value and the base untouched.
  ASSERT_TRUE(store.add_event({std::nullopt, "a", R"({"buildings":{"House":{"housing":9}}})"}));
  // The patch of event "a" names only housing and relies on the base for the rest of House.
  // Without House in the base, the patch would have to create it alone, and build_cost is the
  // first field found missing.
  Balance without_house = default_balance();
  without_house.buildings.erase(BuildingKind::House);
  const auto before = store.current();
  const auto st = store.install(without_house);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("evento «a»: patch non applicabile: missing field `build_cost`"));
  // Pointers are compared here, so the current balance must be the same object as before, not a
  // rebuilt equal one. The snapshot gives the base without events: it equals the defaults although
  // event "a" has set housing to 9.
  EXPECT_EQ(store.current(), before);
  EXPECT_EQ(store.snapshot(), default_balance());

  Balance cheap = default_balance();
  cheap.work.chop_secs = 7.0;
  // An accepted base keeps the events and applies them again: chop_secs 7 comes from the new base,
  // housing 9 from event "a".
  ASSERT_TRUE(store.install(cheap));
  EXPECT_EQ(store.current()->work.chop_secs, 7.0);
  EXPECT_EQ(store.current()->buildings.at(BuildingKind::House).housing, 9u);
}

TEST(BalanceState, ServerInProcessOwnsTheState) {
  BalanceStore store;
  Balance b = default_balance();
  b.work.chop_secs = 3.0;
  {
    ServerInProcessGuard first(store);
    {
      ServerInProcessGuard second(store);
    }
    EXPECT_TRUE(store.server_in_process()) << "one server stopping leaves the other in charge";
    // While a server runs in this process, a balance received from a server is not taken, so
    // chop_secs stays at 360. The same call after the outer guard has ended gives 3.
    store.set_server_balance(b);
    EXPECT_EQ(store.current()->work.chop_secs, 360.0);
  }
  EXPECT_FALSE(store.server_in_process());
  store.set_server_balance(b);
  EXPECT_EQ(store.current()->work.chop_secs, 3.0);
}

TEST(BalancePatch, PathsDiffsAndSummary) {
  const Balance d = default_balance();
  EXPECT_EQ(set_balance_path(d, "work.chop_secs", "300")->work.chop_secs, 300.0);
  // The error quotes the whole path and then the first part that was not found. In the next case
  // the path reaches a number, which has no member "x".
  EXPECT_EQ(set_balance_path(d, "work.chop", "1").error().message(), "percorso sconosciuto: work.chop (manca «chop»)");
  EXPECT_EQ(set_balance_path(d, "work.chop_secs.x", "1").error().message(),
            "percorso sconosciuto: work.chop_secs.x (manca «x»)");
  // Text that is not JSON is taken as a string, as in the "x y" case below. "fast" therefore fails
  // on its type and not as broken JSON.
  EXPECT_TRUE(set_balance_path(d, "work.chop_secs", "fast").error().message().starts_with("patch non applicabile: "));
  EXPECT_EQ(set_balance_path(d, "storage.town_hall_per_level", "[100, 200]")->storage.town_hall_per_level,
            (std::vector<std::uint32_t>{100, 200}));
  EXPECT_EQ(set_balance_path(d, "people.speeds.Scout.run", "0.5")->people.speeds.at(UnitKind::Scout).run, 0.5);
  EXPECT_EQ(path_patch_text("a.b", "x y"), R"({"a":{"b":"x y"}})");

  EXPECT_TRUE(balance_diff(d, d).empty());
  Balance changed = set_balance_path(d, "work.chop_secs", "300").value();
  changed.food.morale_per_variety = 0.2f;
  changed.storage.town_hall_per_level.push_back(9000);
  // The result is ordered by path, not by the order of the changes above. A list counts as one
  // value, so the added 9000 gives one entry for the whole of town_hall_per_level.
  const auto diff = balance_diff(d, changed);
  ASSERT_EQ(diff.size(), 3u);
  EXPECT_EQ(diff[0], (std::pair<std::string, std::string>{"food.morale_per_variety", "0.2"}));
  EXPECT_EQ(diff[1].first, "storage.town_hall_per_level");
  EXPECT_EQ(diff[2], (std::pair<std::string, std::string>{"work.chop_secs", "300.0"}));

  // The summary reads the balance of the process, which the local copies above have not changed.
  EXPECT_EQ(balance_summary(), "default");
}

}  // namespace
}  // namespace quarn::protocol::balance

namespace quarn::protocol::balance {
namespace {

TEST(ServerBalanceText, UnreadableTextKeepsTheBalanceAndChangesAreCounted) {
  const auto before = current_balance();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(receive_server_balance(""));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[net] taratura del server illeggibile: taratura illeggibile: EOF while parsing a value at line 1 column 0\n");
  // Pointer equality: unreadable text must not even swap in an equal copy.
  EXPECT_EQ(current_balance(), before);

  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(receive_server_balance(balance_to_json(default_balance())));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

  // Two fields differ from the defaults, which is the count in the printed line. A balance equal
  // to the defaults, as just above, prints nothing.
  Balance changed = default_balance();
  changed.work.chop_secs = 1.0;
  changed.storage.warehouse = 5;
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(receive_server_balance(balance_to_json(changed)));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[net] taratura del server: 2 valori fuori default\n");
  EXPECT_EQ(*current_balance(), changed);
  EXPECT_EQ(balance_summary(), "storage.warehouse=5, work.chop_secs=1.0");
  // Later tests in the same process read this balance, and the "default" summary would fail if the
  // change stayed.
  set_server_balance(default_balance());
}

}  // namespace
}  // namespace quarn::protocol::balance
