// quarn-hostile-server [--port N] [--scenario NAME [--seconds N]]: a game
// server on 127.0.0.1 that welcomes every client and then sends it the table
// of hostile messages, or one sustained scenario for N seconds (see
// hostile_server.hpp). For trying the client by hand:
//   build/tools/hostile-server/quarn-hostile-server --port 4433 &
//   build/src/quarn --spectate 127.0.0.1:4433
// It runs until interrupted.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "hostile_server.hpp"
#include "quarn/tools/cli.hpp"

// Exit status: 2 for a wrong argument, 1 if the server cannot start, 0 after SIGINT or SIGTERM.
int main(int argc, char** argv) {
  namespace hostile = quarn::tools::hostile;
  std::uint16_t port = 0;
  std::uint32_t seconds = 120;
  std::string scenario;
  const std::vector<std::string> scenarios = hostile::sustained_scenarios();
  std::string names;
  for (const std::string& n : scenarios) names += (names.empty() ? "" : ", ") + n;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // The test for a following argument is part of the condition, so an option without its value
    // falls through to the usage message at the end.
    if (arg == "--port" && i + 1 < argc) {
      if (auto st = quarn::tools::read_number<std::uint16_t>("--port", argv[++i], 0, 65535, port); !st) {
        std::fprintf(stderr, "[hostile] %s\n", st.error().what().c_str());
        return 2;
      }
    } else if (arg == "--seconds" && i + 1 < argc) {
      if (auto st = quarn::tools::read_number<std::uint32_t>("--seconds", argv[++i], 1, 86400, seconds); !st) {
        std::fprintf(stderr, "[hostile] %s\n", st.error().what().c_str());
        return 2;
      }
    } else if (arg == "--scenario" && i + 1 < argc) {
      scenario = argv[++i];
      // Refused here, because sustained_scenario answers an unknown name with an empty table and
      // no error.
      if (std::find(scenarios.begin(), scenarios.end(), scenario) == scenarios.end()) {
        std::fprintf(stderr, "[hostile] --scenario %s sconosciuto (ammessi: %s)\n", scenario.c_str(), names.c_str());
        return 2;
      }
    } else {
      std::fprintf(stderr,
                   "[hostile] opzione sconosciuta o senza valore: %s (uso: --port N, 0–65535; --scenario NOME, "
                   "tra: %s; --seconds N, 1–86400)\n",
                   argv[i], names.c_str());
      return 2;
    }
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // Threads inherit the mask of their creator, so with both signals blocked beforehand they stay
  // pending for sigwait. Otherwise their default action could end the process before the totals
  // are printed.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before the server's thread starts
  // `seconds` counts only together with --scenario, as the full table has no sustained rows.
  auto server = hostile::HostileServer::start(
      port, scenario.empty() ? hostile::hostile_cases() : hostile::sustained_scenario(scenario, std::chrono::seconds(seconds)));
  if (!server) {
    std::fprintf(stderr, "[hostile] avvio fallito sulla porta %u\n", static_cast<unsigned>(port));
    return 1;
  }
  std::printf("[hostile] in ascolto su 127.0.0.1:%u, %zu casi\n", static_cast<unsigned>(server->port()),
              server->case_count());
  // Output to a pipe or a file is buffered in blocks, so without the flush a script waiting for
  // the port would see nothing while sigwait blocks.
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  // The server is still running here, so the counters are read one by one and may belong to
  // slightly different moments.
  const auto& r = server->report();
  std::printf("[hostile] connessioni %u, hello con token %u, senza token %u, casi inviati %u\n", r.connections.load(),
              r.hellos_with_token.load(), r.hellos_without_token.load(), r.cases_sent.load());
  return 0;
}
