/*
 * Exercises the JSON form of a balance: patches merged over a base, whole balances written and
 * read back, and the range check on the result. The two ways in differ on purpose in what is
 * pinned here: a patch lets a later duplicate key win, while whole text refuses it. Whole-text
 * errors end with a line and column, whereas a patch that parses but does not fit is reported
 * without a position. Values that pass decoding can still be refused by the range check.
 */
#include "quarn/protocol/balance/json.hpp"

#include <gtest/gtest.h>

#include "quarn/core/json/writer.hpp"
#include "quarn/protocol/balance/patch.hpp"
#include "quarn/protocol/balance/ranges.hpp"

namespace quarn::protocol::balance {
namespace {

// Folds both outcomes into one string, so the table below can expect "ok" for an accepted patch
// and the message for a refused one.
std::string patch_error(std::string_view patch) {
  auto r = patch_balance(default_balance(), patch);
  return r ? std::string("ok") : r.error().message();
}

// The unknown-field message lists the accepted names in a fixed order. A change to the fields of
// the work section has to be repeated here, with the same order and backquotes.
const char* kWorkFields =
    "one of `chop_secs`, `mine_secs`, `dig_secs`, `gather_secs`, `unload_secs`, `wood_per_tree`, "
    "`carry_amount`, `build_load_secs`, `build_work_secs`, `build_carry`, `tree_search_gu`, "
    "`tree_candidates_k`, `tree_detour_tolerance`, `warehouse_try_k`, `next_site_search_gu`, "
    "`resource_retry_secs`, `warehouse_retry_secs`, `supply_retry_secs`, `site_retry_secs`, "
    "`retry_backoff_max_secs`";

TEST(BalanceJson, PatchesChangeOnlyWhatTheyName) {
  EXPECT_EQ(patch_balance(default_balance(), "{}").value(), default_balance());
  // Only housing is named, so the merge must go down into House and keep its other values.
  // Equality with the whole expected balance also shows that the other buildings are untouched.
  const Balance b = patch_balance(default_balance(), R"({"buildings":{"House":{"housing":8}}})").value();
  Balance expected = default_balance();
  expected.buildings[BuildingKind::House].housing = 8;
  EXPECT_EQ(b, expected);
  // Three less common spellings are accepted: Speeds as an array in field order, so [1,2] becomes
  // run 1 and walk 2; a resource as a map with a single key and null, the long form of "Wood"; and
  // integers for double fields. Lists are not merged: the one given becomes the whole starting
  // stock.
  const Balance c = patch_balance(default_balance(), R"({"world":{"tree_regrow_days":20},
      "people":{"speeds":{"Scout":[1,2]}}, "food":{"starting":[[{"Wood":null},5]]}})").value();
  EXPECT_EQ(c.world.tree_regrow_days, 20.0);
  EXPECT_EQ(c.people.speeds.at(UnitKind::Scout), (Speeds{1.0, 2.0}));
  EXPECT_EQ(c.food.starting, (Stock{{Resource::Wood, 5}}));
  // Later duplicate key counts.
  EXPECT_EQ(patch_balance(default_balance(), R"({"work":{"chop_secs":1,"chop_secs":2}})")->work.chop_secs, 2.0);
}

TEST(BalanceJson, PatchErrorsNameTheFirstProblem) {
  // The prefix tells the stage that failed: "patch non è JSON valido" means the text did not
  // parse, "patch non applicabile" means it parsed but did not fit the balance. The u32 limit is
  // tried from both sides, 4294967295 passing and 4294967296 refused. For 1e309 the position,
  // column 26, is the last digit of the number.
  const std::pair<const char*, std::string> cases[] = {
      {R"({"work":{"chop_sec":1}})",
       std::string("patch non applicabile: unknown field `chop_sec`, expected ") + kWorkFields},
      {R"({"people":{"speeds":{"Villager":{"fly":1}}}})",
       "patch non applicabile: unknown field `fly`, expected `run` or `walk`"},
      {R"({"buildings":{"Palisade":{}}})",
       "patch non applicabile: unknown variant `Palisade`, expected one of `Warehouse`, `House`, `TownHall`, "
       "`WallSegment`, `WatchTower`, `CerealField`, `Pasture`, `Orchard`, `OliveGrove`, `VegetableGarden`, "
       "`Vineyard`, `FishingPier`"},
      {R"({"food":{"starting":[["Iron Ore",1]]}})",
       "patch non applicabile: unknown variant `Iron Ore`, expected one of `Clay`, `Stone`, `IronOre`, `Wood`, "
       "`Apples`, `Grapes`, `Fish`, `Cheese`, `Wheat`, `Rice`, `Maize`, `Meat`, `Olives`, `Vegetables`, "
       "`Straw`, `Hide`, `Wax`, `Fertilizer`, `FishOil`"},
      {R"({"food":{"starting":[["Wood",1,2]]}})",
       "patch non applicabile: invalid length 3, expected fewer elements in array"},
      {R"({"food":{"starting":[["Wood"]]}})", "patch non applicabile: invalid length 1, expected a tuple of size 2"},
      {R"({"food":{"starting":[[{"Wood":1},2]]}})",
       "patch non applicabile: invalid type: integer `1`, expected unit"},
      {R"({"food":{"starting":[[3,2]]}})",
       "patch non applicabile: invalid type: integer `3`, expected string or map"},
      {R"({"food":{"starting":[[{},2]]}})",
       "patch non applicabile: invalid value: map, expected map with a single key"},
      {R"({"storage":{"warehouse":1000.0}})",
       "patch non applicabile: invalid type: floating point `1000.0`, expected u32"},
      {R"({"storage":{"warehouse":-1}})", "patch non applicabile: invalid value: integer `-1`, expected u32"},
      {R"({"storage":{"warehouse":4294967296}})",
       "patch non applicabile: invalid value: integer `4294967296`, expected u32"},
      {R"({"storage":{"warehouse":4294967295}})", "ok"},
      {R"({"world":{"tree_regrow_days":null}})", "patch non applicabile: invalid type: null, expected f64"},
      {R"({"work":null})", "patch non applicabile: invalid type: null, expected struct Work"},
      {R"({"people":{"speeds":{"Scout":[1]}}})",
       "patch non applicabile: invalid length 1, expected struct Speeds with 2 elements"},
      {R"({"people":{"speeds":[]}})", "patch non applicabile: invalid type: sequence, expected a map"},
      {R"({"storage":{"town_hall_per_level":5}})",
       "patch non applicabile: invalid type: integer `5`, expected a sequence"},
      {"5", "patch non applicabile: invalid type: integer `5`, expected struct Balance"},
      {"{", "patch non è JSON valido: EOF while parsing an object at line 1 column 1"},
      // A float beyond single precision and a double overflow are refused.
      {R"({"food":{"morale_per_variety":1e39}})",
       "patch non applicabile: invalid value: floating point `1e39`, expected f32"},
      {R"({"work":{"chop_secs":1e309}})", "patch non è JSON valido: number out of range at line 1 column 26"},
  };
  // The patch is printed on failure, since the rows of the table share this one check.
  for (const auto& [patch, message] : cases) EXPECT_EQ(patch_error(patch), message) << patch;
}

TEST(BalanceJson, WholeBalanceAsAPositionalArrayReplacesIt) {
  // A balance can also be given as an array of its sections, without names. Nothing but the
  // position tells them apart, so the key order in the loop below must match the order the reader
  // expects.
  Balance b = default_balance();
  b.work.chop_secs = 1.0;
  // A merge would have kept House from the base. Its absence from the result shows that the array
  // replaces the balance whole.
  b.buildings.erase(BuildingKind::House);
  std::string arr = "[";
  const auto v = balance_to_value(b);
  for (const char* key : {"work", "food", "people", "storage", "world", "buildings"}) {
    // At the first section arr holds just the opening bracket, so no comma is written before it.
    if (arr.size() > 1) arr += ",";
    arr += core::json::write_compact(*v.find(key));
  }
  arr += "]";
  EXPECT_EQ(patch_balance(default_balance(), arr).value(), b);
}

TEST(BalanceJson, TextRoundTripsAndReportsPositions) {
  Balance b = default_balance();
  // Both values are hard to carry through text. 1e-7 needs exponent or long decimal form, and
  // 18446744073709551615 is 2^64 - 1, which a double cannot hold exactly, so the integer must not
  // pass through one.
  b.world.bootstrap_rate_per_worker = 1e-7;
  b.people.max_units_per_player = 18446744073709551615ull;
  const std::string text = balance_to_json(b);
  EXPECT_EQ(balance_from_json_text(text).value(), b);
  // Whole doubles keep their ".0" in the text. The float 0.15 below is written in its own short
  // form; widened to double first, it would come out as 0.15000000596046448.
  EXPECT_TRUE(text.starts_with("{\n  \"work\": {\n    \"chop_secs\": 360.0,"));
  EXPECT_NE(text.find("\"morale_per_variety\": 0.15,"), std::string::npos);
  EXPECT_NE(text.find("    \"Warehouse\": {\n      \"build_cost\": [\n        [\n          \"Wood\",\n          30\n"
                      "        ],"),
            std::string::npos);
  // The text ends at the closing brace, with no newline after it.
  EXPECT_EQ(text.back(), '}');

  EXPECT_EQ(balance_from_json_text("").error().message(), "EOF while parsing a value at line 1 column 0");
  // The server reader puts its own prefix before the same parser message, so the cause and
  // position are kept.
  EXPECT_EQ(read_server_balance("").error().message(),
            "taratura illeggibile: EOF while parsing a value at line 1 column 0");
  // Without buildings: the position is that of the closing brace.
  std::string missing = text.substr(0, text.find(",\n  \"buildings\"")) + "\n}";
  // The cut removes the comma before "buildings" as well, so the text is still valid JSON and the
  // missing field is the first thing wrong with it.
  EXPECT_TRUE(balance_from_json_text(missing).error().message().starts_with("missing field `buildings` at line "));
  // Column 34 is the closing quote of the second "chop_secs": the duplicate is noticed as soon as
  // its key has been read, before the value.
  auto dup = balance_from_json_text(R"({"work":{"chop_secs":1,"chop_secs":2}})");
  EXPECT_EQ(dup.error().message(), "duplicate field `chop_secs` at line 1 column 34");
  // Speeds takes two elements, so the array should close after the 2. The position is that of the
  // extra 3 at column 35, not of the comma before it. The patch path words a wrong length
  // differently, as "invalid length".
  auto trailing = balance_from_json_text(R"({"people":{"speeds":{"Scout":[1,2,3]}}})");
  EXPECT_EQ(trailing.error().message(), "trailing characters at line 1 column 35");
}

TEST(BalanceJson, NonFiniteValuesCannotEnter) {
  Balance b = default_balance();
  b.work.chop_secs = std::numeric_limits<double>::infinity();
  const auto text = balance_to_json(b);
  EXPECT_NE(text.find("\"chop_secs\": null"), std::string::npos);
  EXPECT_EQ(balance_from_json_text(text).error().message(), "invalid type: null, expected f64 at line 3 column 21");
}

}  // namespace
}  // namespace quarn::protocol::balance

namespace quarn::protocol::balance {
namespace {

TEST(BalanceRanges, ValuesThatDivideOrBoundALoopAreRefusedWithPathAndRange) {
  const Balance d = default_balance();
  // The defaults have to pass by themselves, otherwise a refusal below could come from a field
  // that the case did not touch.
  EXPECT_TRUE(check_balance_ranges(d).ok());
  struct Case {
    const char* path;
    const char* value;
    const char* message;
  };
  // These values have the right type for their field and are refused by range afterwards:
  // 4000000000 decodes as a slot count, then fails against [0, 1000]. The message prints integers
  // in full, but doubles in short form, so 1e30 appears as 1e+30. Where zero would be harmful the
  // lower bound is above it, such as 0.001 for seconds.
  const Case cases[] = {
      {"work.chop_secs", "0", "work.chop_secs: 0 fuori dall'intervallo [0.001, 1000000000]"},
      {"work.site_retry_secs", "-30", "work.site_retry_secs: -30 fuori dall'intervallo [0.001, 1000000000]"},
      {"work.carry_amount", "0", "work.carry_amount: 0 fuori dall'intervallo [1, 1000000]"},
      {"work.tree_candidates_k", "18446744073709551615",
       "work.tree_candidates_k: 18446744073709551615 fuori dall'intervallo [1, 1000]"},
      {"work.tree_search_gu", "1e30", "work.tree_search_gu: 1e+30 fuori dall'intervallo [0, 2600]"},
      {"people.speeds.Scout.run", "0", "people.speeds.Scout.run: 0 fuori dall'intervallo [1e-06, 1000]"},
      {"buildings.House.produce_secs", "-1", "buildings.House.produce_secs: -1 fuori dall'intervallo [0.001, 1000000000]"},
      {"buildings.Orchard.worker_slots", "4000000000",
       "buildings.Orchard.worker_slots: 4000000000 fuori dall'intervallo [0, 1000]"},
  };
  for (const auto& c : cases) {
    // set_balance_path hands back a new balance or an error and leaves d alone, so each case
    // starts from the defaults.
    auto r = set_balance_path(d, c.path, c.value);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().message(), std::string("patch non applicabile: ") + c.message);
  }
  // A timed event or a received balance cannot carry one either.
  EXPECT_FALSE(patch_balance(d, R"({"work":{"mine_secs":0.0}})").ok());
  // Assigning the field directly goes past the range check, and balance_to_json writes the 0
  // without complaint. The refusal therefore comes from the reading side, which reports the same
  // path and range under its own prefix.
  Balance stalled = d;
  stalled.work.dig_secs = 0.0;
  EXPECT_EQ(read_server_balance(balance_to_json(stalled)).error().message(),
            "taratura illeggibile: work.dig_secs: 0 fuori dall'intervallo [0.001, 1000000000]");
  EXPECT_TRUE(set_balance_path(d, "work.chop_secs", "0.5").ok()) << "inside the range";
}

}  // namespace
}  // namespace quarn::protocol::balance
