// quarn-hostile-server [--port N]: a game server on 127.0.0.1 that welcomes
// every client and then sends it the table of hostile messages (see
// hostile_server.hpp). For trying the client by hand:
//   build/tools/hostile-server/quarn-hostile-server --port 4433 &
//   build/src/quarn --spectate 127.0.0.1:4433
// It runs until interrupted.
#include <signal.h>

#include <cstdio>
#include <string_view>

#include "hostile_server.hpp"
#include "quarn/tools/cli.hpp"

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      if (auto st = quarn::tools::read_number<std::uint16_t>("--port", argv[++i], 0, 65535, port); !st) {
        std::fprintf(stderr, "[hostile] %s\n", st.error().what().c_str());
        return 2;
      }
    } else {
      std::fprintf(stderr, "[hostile] opzione sconosciuta o senza valore: %s (uso: --port N, 0–65535)\n", argv[i]);
      return 2;
    }
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before the server's thread starts
  auto server = quarn::tools::hostile::HostileServer::start(port, quarn::tools::hostile::hostile_cases());
  if (!server) {
    std::fprintf(stderr, "[hostile] avvio fallito sulla porta %u\n", static_cast<unsigned>(port));
    return 1;
  }
  std::printf("[hostile] in ascolto su 127.0.0.1:%u, %zu casi\n", static_cast<unsigned>(server->port()),
              server->case_count());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  const auto& r = server->report();
  std::printf("[hostile] connessioni %u, hello con token %u, senza token %u, casi inviati %u\n", r.connections.load(),
              r.hellos_with_token.load(), r.hellos_without_token.load(), r.cases_sent.load());
  return 0;
}
