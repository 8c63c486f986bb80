/*
 * Checks the server's command line from both sides: what `parse_options` accepts and stores, and
 * what it refuses. The other tests take the same settings further: listen addresses are printed
 * back by `endpoint_text`, save folders are made on disk by `prepare_save_dir`, and balance files
 * and overrides are applied by `server::configure_balance`. The installed balance is shared by the
 * whole process, so the test that changes it takes a snapshot first and installs it again at its
 * end.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "options.hpp"
#include "quarn/protocol/balance/state.hpp"
#include "quarn/server/balance.hpp"
#include "test_dir.hpp"

namespace quarn::tools {
namespace {
namespace fs = std::filesystem;

TEST(ServerOptions, ReadsEveryConfigurationFlag) {
  // Port 0, longitude 180 and spawn radius 0 are accepted as given; none of them is taken for a
  // missing value.
  auto o = parse_options({"--bind", "127.0.0.1:0", "--save", "/tmp/w", "--seed", "7", "--max-players", "3",
                          "--players-to-start", "2", "--late-join", "--new-world", "--time-rate", "30", "--start-day", "2",
                          "--start-month", "5", "--spawn-lat", "-12.5", "--spawn-lon", "180", "--spawn-radius", "0",
                          "--account-url", "https://conti.example.org/quarn/", "--new-identities", "64"});
  ASSERT_TRUE(o.ok()) << o.error().what();
  EXPECT_EQ(o->new_identities_per_hour, 64u);
  EXPECT_EQ(parse_options({"--bind", "127.0.0.1:0"})->new_identities_per_hour, server::kNewIdentitiesPerHour);
  // Zero is refused while parsing. The message has to carry the option's name and the limit
  // 100000, so that the command can be corrected from the message alone.
  const auto zero = parse_options({"--bind", "127.0.0.1:0", "--new-identities", "0"});
  ASSERT_FALSE(zero.ok());
  for (const char* part : {"--new-identities", "0", "1", "100000"}) {
    EXPECT_NE(zero.error().what().find(part), std::string::npos) << zero.error().what();
  }
  EXPECT_EQ(o->bind, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  EXPECT_EQ(o->save_dir, std::filesystem::path("/tmp/w"));
  EXPECT_EQ(o->config.world_seed, 7u);
  EXPECT_EQ(o->config.max_players, 3u);
  EXPECT_EQ(o->config.players_to_start, 2u);
  EXPECT_TRUE(o->config.late_join);
  EXPECT_TRUE(o->new_world);
  EXPECT_EQ(o->config.time_rate, 30.0);
  EXPECT_EQ(o->config.start_day, 2u);
  EXPECT_EQ(o->config.start_month, 5u);
  EXPECT_EQ(o->config.spawn_lat_deg, -12.5);
  EXPECT_EQ(o->config.spawn_lon_deg, 180.0);
  EXPECT_EQ(o->config.spawn_radius, 0.0);
  // The account paths are appended to the URL.
  EXPECT_EQ(o->account_url, "https://conti.example.org/quarn");
}

TEST(ServerOptions, RefusesWhatItCannotRead) {
  // Each row is a whole command line. Apart from the first, each has a valid --bind, so the
  // refusal comes from what follows it. A failure prints the row's last argument.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--save", "x"},                               // no --bind
           {"--bind", "127.0.0.1:0", "--max-players"},    // missing value
           {"--bind", "127.0.0.1:0", "--seed", "-1"},     // not an unsigned number
           {"--bind", "127.0.0.1:0", "--time-rate", "nan"},
           {"--bind", "127.0.0.1:0", "--password", "x"},  // passwords never on the command line
           {"--bind", "127.0.0.1:0", "--save", "--seed", "3"},  // an option taken for a value
           {"--bind", "127.0.0.1:0", "--cert-out", ""},   // refused before the server starts, not after
           {"--bind", "127.0.0.1:0", "--new-identities", "0"},  // every new key refused: no server at all
       }) {
    EXPECT_FALSE(parse_options(args).ok()) << args.back();
  }
}

TEST(ServerOptions, ListenAddressesPrintWithTheirPort) {
  // Goes from text to endpoint and back. IPv6 addresses keep their brackets, since their own
  // colons would otherwise run into the one before the port.
  const auto text = [](const char* bind) { return endpoint_text(parse_options({"--bind", bind})->bind); };
  EXPECT_EQ(text("127.0.0.1:4433"), "127.0.0.1:4433");
  EXPECT_EQ(text("[::1]:4433"), "[::1]:4433");
  EXPECT_EQ(text("[::]:0"), "[::]:0");
}

TEST(ServerOptions, SaveFolderIsCreatedAndLeftWithoutTheWriteProbe) {
  core::TestDir dir;
  ASSERT_TRUE(prepare_save_dir(dir.path() / "a" / "b").ok());
  EXPECT_TRUE(fs::is_directory(dir.path() / "a" / "b"));
  EXPECT_TRUE(fs::is_empty(dir.path() / "a" / "b"));
  // An older single-file save keeps its later files in "<file>.d".
  std::ofstream(dir.path() / "old.qsave") << "x";
  // "old.qsave" is a regular file here, so the folder made is "old.qsave.d" beside it and the file
  // stays where it is.
  ASSERT_TRUE(prepare_save_dir(dir.path() / "old.qsave").ok());
  EXPECT_TRUE(fs::is_directory(dir.path() / "old.qsave.d"));
  // A path below a regular file can never be created.
  auto st = prepare_save_dir(dir.path() / "old.qsave" / "sub");
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().what().find("non si può creare"), std::string::npos) << st.error().what();
}

TEST(ServerOptions, TheBalanceFileAndOverridesAreCheckedWithTheOptionAndValue) {
  // Parsing only stores the balance settings: "b.json" does not exist, and the spaces around the
  // second override are kept as typed. Both are dealt with later, in `configure_balance`.
  auto o = parse_options({"--bind", "127.0.0.1:0", "--balance", "b.json", "--balance-set", "work.chop_secs=30",
                          "--balance-set", " work.mine_secs = 20 "});
  ASSERT_TRUE(o.ok()) << o.error().what();
  EXPECT_EQ(o->balance_file, std::filesystem::path("b.json"));
  EXPECT_EQ(o->balance_overrides, (std::vector<std::string>{"work.chop_secs=30", " work.mine_secs = 20 "}));

  namespace pb = protocol::balance;
  const pb::Balance before = pb::balance_snapshot();
  core::TestDir dir;
  { std::ofstream(dir.path() / "bad.json") << R"({"work": {"chop_secs": "tanti"}})"; }
  // One refused configuration: a file, or a list of overrides, never both, so the source of the
  // error is certain.
  struct Case {
    std::optional<std::filesystem::path> file;
    std::vector<std::string> overrides;
    std::string error;  // the message begins with it
  };
  // In order: a missing file, a value of the wrong type, an override without "=", an unknown path
  // and a value out of range. Only the start of each message is compared, which leaves the wording
  // after it free.
  const std::vector<Case> cases = {
      {dir.path() / "none.json", {}, "taratura: " + (dir.path() / "none.json").string() + " non leggibile"},
      {dir.path() / "bad.json", {}, "taratura " + (dir.path() / "bad.json").string() + ": "},
      {{}, {"work.chop_secs"}, "--balance-set vuole «percorso=valore», non «work.chop_secs»"},
      {{}, {"work.no_such=3"}, "--balance-set work.no_such=3: "},
      {{}, {"work.chop_secs=0"},
       "--balance-set work.chop_secs=0: patch non applicabile: work.chop_secs: 0 fuori dall'intervallo [0.001, "},
  };
  // A refused patch must leave the installed balance exactly as it was, so the snapshot is
  // compared after each case.
  for (const auto& c : cases) {
    const auto st = server::configure_balance(c.file, c.overrides);
    ASSERT_FALSE(st.ok()) << c.error;
    EXPECT_TRUE(st.error().what().starts_with(c.error)) << st.error().what();
    EXPECT_EQ(pb::balance_snapshot(), before) << "nothing installed";
  }
  // The spaces around path and value are dropped here: " work.chop_secs = 30 " sets 30.0.
  ASSERT_TRUE(server::configure_balance({}, {" work.chop_secs = 30 "}).ok());
  EXPECT_EQ(pb::current_balance()->work.chop_secs, 30.0);
  // Puts the first balance back, or later tests in this process would run with the changed one.
  ASSERT_TRUE(pb::install_balance(before).ok());
}

}  // namespace
}  // namespace quarn::tools
