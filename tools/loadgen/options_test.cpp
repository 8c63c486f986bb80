// The command line of quarn-loadgen: each refusal names the option, the
// value and what is allowed; a full line is read as written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.hpp"

namespace quarn::tools::loadgen {
namespace {

// Each case is a whole command line with a piece of the message it must bring, so the usage text
// that ends many of them need not be repeated here.
TEST(LoadgenOptions, RefusesWhatItCannotUseAndSaysWhy) {
  struct Case {
    std::vector<std::string_view> args;
    std::string message;
  };
  // Several lines, such as the one with `--seconds 0`, ask for no client either, yet expect the
  // complaint about the value: the parser returns from its loop before it counts clients. The last
  // line has nothing else wrong and so reaches that count.
  const std::vector<Case> cases{
      {{"--players", "2"}, "--server è obbligatorio"},
      {{"--server", "10.0.0.1:4433"}, "--server 10.0.0.1:4433: solo indirizzi di loopback (ammessi 127.0.0.0/8 e ::1)"},
      {{"--server", "[2001:db8::1]:4433"}, "solo indirizzi di loopback"},
      {{"--server", "localhost:4433"}, "--server localhost:4433: non è un indirizzo"},
      {{"--server", "127.0.0.1:0"}, "porta 0 (ammesse 1–65535)"},
      {{"--server", "127.0.0.1:4433", "--players", "1001"}, "--players 1001: fuori intervallo (ammessi 0–1000)"},
      {{"--server", "127.0.0.1:4433", "--spectators", "-1"}, "--spectators"},
      {{"--server", "127.0.0.1:4433", "--ramp-per-sec", "0"}, "--ramp-per-sec 0: fuori intervallo"},
      {{"--server", "127.0.0.1:4433", "--ramp-per-sec", "nan"}, "--ramp-per-sec"},
      {{"--server", "127.0.0.1:4433", "--seconds", "0"}, "--seconds 0: fuori intervallo (ammessi 1–3600)"},
      {{"--server", "127.0.0.1:4433", "--seconds", "dieci"}, "--seconds «dieci»: non è un numero valido"},
      {{"--server", "127.0.0.1:4433", "--seconds"}, "--seconds vuole un valore"},
      {{"--server", "127.0.0.1:4433", "--players", "--calm"}, "--players vuole un valore"},
      {{"--server", "127.0.0.1:4433", "--bots", "3"}, "opzione sconosciuta: --bots"},
      {{"--server", "127.0.0.1:4433"}, "nessun client"},
  };
  for (const auto& c : cases) {
    auto r = parse_options(c.args);
    // Ends the test at the first line accepted, because the next check reads error(), which
    // belongs to a refusal.
    ASSERT_FALSE(r) << c.message;
    EXPECT_NE(r.error().what().find(c.message), std::string::npos) << r.error().what();
  }
}

TEST(LoadgenOptions, ReadsAFullLine) {
  const std::vector<std::string_view> args{"--server",       "127.3.2.1:4433", "--players", "61", "--spectators", "700",
                                           "--ramp-per-sec", "50",             "--seconds", "30", "--calm"};
  auto r = parse_options(args);
  ASSERT_TRUE(r) << r.error().what();
  EXPECT_EQ(r->server.port(), 4433);
  EXPECT_EQ(r->players, 61u);
  EXPECT_EQ(r->spectators, 700u);
  EXPECT_EQ(r->ramp_per_sec, 50.0);
  EXPECT_EQ(r->seconds, 30u);
  EXPECT_TRUE(r->calm);
  // The one spectator is needed: without it the line would be refused for asking for no client.
  const std::vector<std::string_view> v6{"--server", "[::1]:4433", "--spectators", "1"};
  EXPECT_TRUE(parse_options(v6));
}

}  // namespace
}  // namespace quarn::tools::loadgen
