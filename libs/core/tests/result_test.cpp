/*
 * Checks a result type that carries either a value or an error, to which callers add context while
 * it is passed up.
 */
#include "quarn/core/result.hpp"

#include <gtest/gtest.h>

namespace quarn::core {
namespace {

Result<int> parse_port(std::string_view s) {
  if (s == "x") return Error("numero non valido");
  return 7;
}

Result<int> load_config() { return parse_port("x").context("porta"); }

TEST(Result, ContextsRenderOutermostFirst) {
  auto r = load_config().context("caricamento impostazioni");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "numero non valido");
  // Each context goes in front of the text so far: "porta" is added first, inside load_config, and
  // the outer call's text second. message() keeps only the innermost text.
  EXPECT_EQ(r.error().what(), "caricamento impostazioni: porta: numero non valido");
}

TEST(Result, ValuePassesThroughContext) {
  auto r = parse_port("7").context("porta");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 7);
  EXPECT_EQ(r.value_or(1), 7);
  EXPECT_EQ(parse_port("x").value_or(1), 1);
}

TEST(Result, VoidStatus) {
  Status good = ok();
  EXPECT_TRUE(good.ok());
  Status bad = Error::format("file {} mancante", "a.json");
  EXPECT_FALSE(bad);
  EXPECT_EQ(std::move(bad).context("avvio").error().what(), "avvio: file a.json mancante");
}

}  // namespace
}  // namespace quarn::core
