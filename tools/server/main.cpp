// quarn-server: the simulation server without the client, for operators, tests
// and benchmarks; a dedicated server. Runs until SIGINT or SIGTERM, then saves
// and stops, or until a staff restart or shutdown countdown ends it. Exits 0
// (18 when the last save failed; 17 at the end of a shutdown countdown).

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "options.hpp"
#include "quarn/core/env.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/core/log.hpp"
#include "quarn/server/balance.hpp"
#include "quarn/server/exit_codes.hpp"
#include "quarn/server/server.hpp"

int main(int argc, char** argv) {
  using namespace quarn;
  core::init_logging_from_env();
  auto opts = tools::parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!opts) {
    std::fprintf(stderr, "quarn-server: %s\nquarn-server --help elenca le opzioni.\n", opts.error().what().c_str());
    return 2;
  }
  if (opts->help) {
    std::fputs(tools::usage().c_str(), stdout);
    return 0;
  }
  if (opts->save_dir) {
    if (auto st = tools::prepare_save_dir(*opts->save_dir); !st) {
      std::fprintf(stderr, "quarn-server: %s\n", st.error().what().c_str());
      return 2;
    }
  }
  if (auto pw = core::env_string("QUARN_SERVER_PASSWORD"); pw && !pw->empty()) opts->config.password = *pw;
  // The file and every override are checked before anything starts; on error nothing is installed.
  if (auto st = server::configure_balance(opts->balance_file, opts->balance_overrides); !st) {
    std::fprintf(stderr, "quarn-server: %s\n", st.error().what().c_str());
    return 2;
  }
  server::StartOptions start;
  start.dedicated = true;
  start.new_identities = server::new_identity_limits(opts->new_identities_per_hour);
  if (opts->new_world) start.unreadable_save = server::UnreadableWorld::StartNew;
  if (opts->account_url) {
    auto key = core::env_string("QUARN_ACCOUNT_KEY");
    if (!key || key->empty()) {
      std::fprintf(stderr, "quarn-server: --account-url vuole la chiave del server in QUARN_ACCOUNT_KEY\n");
      return 2;
    }
    start.registry = server::AccountRegistry{*opts->account_url, *key};
  }

  // Block the stop signals before any thread starts, then wait for them here.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  auto handle = server::start_server(opts->config, opts->bind, opts->save_dir, std::move(start));
  if (!handle) {
    core::tagged("server", "avvio non riuscito: {}", handle.error().what());
    return 1;
  }
  if (opts->cert_out) {
    if (auto st = core::write_file_atomic(*opts->cert_out, handle->certificate_der()); !st) {
      core::tagged("server", "certificato non scritto: {}", st.error().what());
      return 1;
    }
  }
  std::printf("in ascolto su %s\n", tools::endpoint_text(handle->local_addr()).c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  core::tagged("server", "arresto (segnale {})", sig);
  for (const auto& e : handle->fatal_errors()) core::tagged("server", "errore fatale: {}", e);
  // Tells the players, writes the save (retried once) and stops every task.
  const auto saved = handle->stop();
  const int code = saved ? 0 : server::kExitSaveFailed;
  if (!saved) core::tagged("server", "arresto con codice {}: ultimo salvataggio non riuscito", code);
  // The start-up threads (navigation data, veins) run detached and may still
  // be at work: leave without destroying the statics they read.
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
  std::fflush(nullptr);
  std::_Exit(code);
}
