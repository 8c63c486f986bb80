#include <gtest/gtest.h>

#include "options.hpp"

namespace quarn::tools {
namespace {

TEST(ServerOptions, ReadsEveryConfigurationFlag) {
  auto o = parse_options({"--bind", "127.0.0.1:0", "--save", "/tmp/w", "--seed", "7", "--max-players", "3",
                          "--players-to-start", "2", "--late-join", "--time-rate", "30", "--start-day", "2",
                          "--start-month", "5"});
  ASSERT_TRUE(o.ok()) << o.error().what();
  EXPECT_EQ(o->bind, "127.0.0.1:0");
  EXPECT_EQ(o->save_dir, std::filesystem::path("/tmp/w"));
  EXPECT_EQ(o->config.world_seed, 7u);
  EXPECT_EQ(o->config.max_players, 3u);
  EXPECT_EQ(o->config.players_to_start, 2u);
  EXPECT_TRUE(o->config.late_join);
  EXPECT_EQ(o->config.time_rate, 30.0);
  EXPECT_EQ(o->config.start_day, 2u);
  EXPECT_EQ(o->config.start_month, 5u);
}

TEST(ServerOptions, RefusesWhatItCannotRead) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--save", "x"},                               // no --bind
           {"--bind", "127.0.0.1:0", "--max-players"},    // missing value
           {"--bind", "127.0.0.1:0", "--seed", "-1"},     // not an unsigned number
           {"--bind", "127.0.0.1:0", "--time-rate", "nan"},
           {"--bind", "127.0.0.1:0", "--password", "x"},  // passwords never on the command line
       }) {
    EXPECT_FALSE(parse_options(args).ok()) << args.back();
  }
}

}  // namespace
}  // namespace quarn::tools
