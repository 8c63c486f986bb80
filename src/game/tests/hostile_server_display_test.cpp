// The client against a hostile server (tools/hostile-server), as a player
// would meet it: the real executable under a virtual display joins by direct
// address and is sent the whole table of bad messages. It must stay up, keep
// its memory bounded, and never hand the server the account's token.

#include <gtest/gtest.h>

#include "env_guard.hpp"
#include "hostile_server.hpp"
#include "quarn/core/file_io.hpp"
#include "run_client.hpp"
#include "test_dir.hpp"

namespace quarn::game {
namespace {

using namespace std::chrono_literals;

TEST(DisplayHostileServer, TheClientSurvivesEveryHostileMessageWithBoundedMemory) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  auto server = tools::hostile::HostileServer::start(0, tools::hostile::hostile_cases());
  ASSERT_TRUE(server);
  core::TestDir config;
  core::EnvGuard env;
  env.set("XDG_CONFIG_HOME", config.path().string());
  env.set("QUARN_API_URL", "http://127.0.0.1:1");
  env.set("QUARN_NO_UPDATE_CHECK", "1");
  ASSERT_TRUE(core::write_file_atomic(config.path() / "quarn-game" / "account.json",
                                      std::string_view(R"({"token": "tok-secret", "username": "Ada"})"), 0600));
  const std::string addr = "127.0.0.1:" + std::to_string(server->port());

  // Memory once the table has been sent and applied, then a few seconds on:
  // whatever the server sent is applied or refused, not kept growing.
  std::size_t after_table = 0, peak = 0;
  bool alive = true;
  std::optional<std::chrono::steady_clock::time_point> table_done;
  std::string output;
  testing::run_client_watching(
      {QUARN_BINARY, "--spectate", addr},
      [&](pid_t pid, const std::string&) {
        alive = alive && testing::process_running(pid);
        if (!alive) return true;
        peak = std::max(peak, testing::resident_bytes(pid));
        if (!table_done && server->report().tables_done >= 1) {
          table_done = std::chrono::steady_clock::now();
        }
        if (table_done && after_table == 0 && std::chrono::steady_clock::now() - *table_done > 2s) {
          after_table = testing::resident_bytes(pid);
        }
        return table_done && std::chrono::steady_clock::now() - *table_done > 6s;
      },
      output, 120s);
  EXPECT_TRUE(alive) << output;
  ASSERT_TRUE(table_done) << "the server never sent its table\n" << output;
  EXPECT_EQ(server->report().hellos_with_token.load(), 0u) << "a direct-address join carried the account's token";
  EXPECT_GE(server->report().hellos_without_token.load(), 1u);
  // The client's own size on lavapipe is some hundreds of MB; what the table
  // could have made it keep is far more (150,000 territories, 84,000
  // settlements, 120,000 queued messages).
  EXPECT_LT(peak, std::size_t{1536} << 20) << output;
  EXPECT_GE(server->report().cases_sent.load(), server->case_count() - 2) << "the session ended early\n" << output;
  EXPECT_EQ(output.find('\x1b'), std::string::npos) << "a control character reached the log";
}

}  // namespace
}  // namespace quarn::game
