/*
 * Runs a game server from start-up to shutdown. start_server binds a QUIC endpoint, loads the
 * saved world, fills one shared context and then spawns four coroutines on the runtime: accepting
 * connections, two ticks and housekeeping. Those coroutines share the world through WorldGuard,
 * and an exception escaping one of them lands in the context's fatal log. Saving takes the changed
 * records under the world lock, writes them with the lock released, and marks again whatever did
 * not reach the disk. ServerHandle owns the parts, and its stop sends farewells and saves while
 * the runtime still runs, then tears the runtime down.
 */
#include "quarn/server/server.hpp"

#include <algorithm>
#include <memory>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_future.hpp>

#include "quarn/core/log.hpp"
#include "quarn/server/close_codes.hpp"
#include "quarn/server/join.hpp"
#include "quarn/server/outbox.hpp"
#include "quarn/server/persistence.hpp"
#include "quarn/server/roster.hpp"
#include "quarn/server/startup.hpp"
#include "quarn/server/territory.hpp"
#include "server_context.hpp"
#include "session.hpp"
#include "ticks.hpp"
#include "admin_commands.hpp"
#include "quarn/server/staff.hpp"
#include "quarn/server/world_queries.hpp"

namespace quarn::server {
namespace {

auto logger() { return core::log("quarn_server"); }

struct EndpointSetup {
  std::shared_ptr<quic::Endpoint> endpoint;
  quic::Bytes certificate_der;
};

// Makes the certificate, the credentials and the bound endpoint in that order, each step needing
// the one before. The first failure returns with a context naming its step, and the endpoint comes
// into being only in the last one.
core::Result<EndpointSetup> setup_endpoint(Runtime& runtime, const asio::ip::udp::endpoint& bind,
                                           std::chrono::milliseconds idle_timeout) {
  auto cert = quic::generate_certificate({std::string(quic::kServerName)});
  if (!cert) return std::move(cert).error().context("generazione certificato");
  auto creds = quic::make_server_credentials(*cert);
  if (!creds) return std::move(creds).error().context("config TLS server");
  quic::ServerOptions opts;
  opts.credentials = *creds;
  opts.alpn = std::string(quic::kAlpn);
  opts.idle_timeout = idle_timeout;
  opts.connection_executors = runtime.connection_executors();
  auto endpoint = quic::Endpoint::bind(runtime.executor(), bind, std::move(opts));
  if (!endpoint) return std::move(endpoint).error().context("bind endpoint");
  return EndpointSetup{*endpoint, cert->der};
}

// Parameters are taken by value because the coroutine is spawned detached and outlives the loop
// iteration that made them. The pending ticket moves on into handle_connection, which from then on
// decides how long the slot is held. An exception skips the close below and goes to guarded
// instead.
asio::awaitable<void> connection_task(quic::ConnectionPtr conn, ContextPtr ctx, PendingGate::Ticket pending,
                                      asio::ip::udp::endpoint peer) {
  auto result = co_await handle_connection(conn, ctx, std::move(pending), peer);
  if (!result) logger()->debug("connessione terminata: {}", display_text(result.error()));
  // The peer learns why the server ended the connection.
  conn->close(0, result ? std::string() : display_text(result.error()));
}

// The loop ends when accept yields an empty connection. The pending gate is entered before
// anything is spawned, so a refused peer costs a log entry and a close, but no session task, and
// the loop goes on to the next one.
asio::awaitable<void> accept_connections(std::shared_ptr<quic::Endpoint> endpoint, ContextPtr ctx) {
  for (;;) {
    auto conn = co_await endpoint->accept();
    if (!conn) break;
    const auto peer = conn->remote_endpoint();
    auto pending = PendingGate::enter(ctx->pending, peer.address());
    if (!pending) {
      log_refusal(*ctx, peer, kTooManyPendingReason);
      conn->close(kCloseTooManyPending, kTooManyPendingReason);
      continue;
    }
    // The session runs on the connection's own executor, not on the one of this loop, so a slow
    // handshake does not hold up the next accept.
    asio::co_spawn(conn->executor(), guarded(ctx, "connessione", connection_task(conn, ctx, std::move(pending), peer)),
                   asio::detached);
  }
}

// Every load-status period: sends the player list when it changed, and says
// once that the world is ready.
asio::awaitable<void> housekeeping(ContextPtr ctx) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  bool ready_logged = false;
  for (;;) {
    timer.expires_after(kLoadStatusPeriod);
    std::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // The world lock can block, so the work is handed to the blocking pool instead of being done
    // in the coroutine.
    co_await run_blocking(*ctx->blocking, [&] {
      {
        // The inner scope releases the world before prep_status is called, since that hook
        // receives the shared world itself and not an already locked one.
        WorldGuard w(*ctx->world);
        flush_player_list(*w, std::chrono::steady_clock::now());
        (void)enforce_queue_total(*w);
      }
      if (ready_logged) return;
      const auto stages = ctx->hooks.prep_status(ctx->world, *ctx->nav);
      // One stage with ready equal to 0 is enough to put the message off to the next period; once
      // it is logged, ready_logged ends later rounds before the stages are queried.
      if (!std::all_of(stages.begin(), stages.end(), [](const auto& s) { return s.ready != 0; })) return;
      ready_logged = true;
      logger()->info("mondo pronto: {} celle vicine ai fiumi, {} giacimenti, {} celle grossolane percorribili",
                     stages[0].done, stages[1].done, stages[3].done);
    });
  }
}

// Every connected player is removed and told why, so that no client waits out
// its idle time-out; bounded by kStopFarewellWait (and a little more for the
// tasks to run).
void say_goodbye(ServerContext& ctx) {
  // Locking a poisoned world throws FatalError, so it is ruled out before the guard is taken.
  if (!ctx.world || ctx.world->poisoned()) return;
  std::vector<KickedClient> leaving;
  {
    // Players are removed under the lock and the KickedClient values collected; the farewells go
    // out after the lock is released, so a slow peer does not hold the world.
    WorldGuard w(*ctx.world);
    for (const PlayerId& id : connected_player_ids(*w)) {
      if (auto k = kick_player(*w, id, kServerStoppingReason, false)) leaving.push_back(std::move(*k));
    }
  }
  if (leaving.empty()) return;
  auto done = asio::co_spawn(ctx.executor,
                             send_farewells(std::move(leaving), kServerStoppingReason, kCloseServerStopping,
                                            kStopFarewellWait),
                             asio::use_future);
  // Blocks the calling thread while the coroutine runs on ctx.executor, so the runtime must still
  // be running here. Half a second beyond the farewell limit leaves time for scheduling; running
  // out of it is logged and shutdown goes on.
  if (done.wait_for(kStopFarewellWait + std::chrono::milliseconds(500)) != std::future_status::ready) {
    logger()->warn("arresto: i saluti ai giocatori non sono partiti in tempo");
  }
}

}  // namespace

// Spawning with asio::detached drops an exception that leaves the coroutine, so it is caught here
// and recorded under the task's name. Context and name are held by value, in the coroutine's own
// frame, for as long as the body runs.
asio::awaitable<void> guarded(ContextPtr ctx, std::string task, asio::awaitable<void> body) {
  try {
    co_await std::move(body);
  } catch (const std::exception& e) {
    ctx->fatal->record(task, e.what());
  }
}

// A regular file at the path cannot also be a folder, so the save goes beside it: a file "mondo"
// gives "mondo.d". A folder, a missing path or a failed lookup leaves the path unchanged, as the
// error_code overload returns false instead of throwing.
std::filesystem::path save_dir_path(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) {
    auto p = path;
    p += ".d";
    return p;
  }
  return path;
}

core::Status save_world(ServerContext& ctx, const std::optional<std::filesystem::path>& save_dir,
                        SaveRequest request) {
  if (!save_dir || !ctx.world) return core::ok();
  // Held until the function returns, so taking, writing and marking again form one unit and two
  // saves do not write the same files at once. A Requested save waits its turn; any other gives up
  // with an error.
  std::unique_lock one_at_a_time(ctx.saving, std::defer_lock);
  if (request == SaveRequest::Requested) {
    one_at_a_time.lock();
  } else if (!one_at_a_time.try_lock()) {
    logger()->info("salvataggio periodico saltato: il precedente sta ancora scrivendo");
    return core::Error("un salvataggio sta già scrivendo");
  }
  if (ctx.world->poisoned()) {
    logger()->error("mondo non salvato: il suo lock è avvelenato da un errore fatale");
    return core::Error("il mondo è avvelenato da un errore fatale");
  }
  const auto dir = save_dir_path(*save_dir);
  SaveBatch batch;
  PlayerMap<PlayerMeta> roster;
  {
    // The batch and the roster copy are taken under one lock, so both describe the same moment.
    WorldGuard w(*ctx.world);
    batch = ctx.hooks.take_save(*w, dir);
    roster = w->chat.roster;
  }
  SaveWritten written = write_save_files(batch, ctx.hooks.write_save_file);
  // The roster holds the owner and the staff: a save without it failed too.
  auto roster_saved = save_roster(roster, dir, ctx.hooks.write_save_file);
  // The roster was written even if the world failed. With the world on disk, the roster's result
  // is the result of the whole save.
  if (written.status) return roster_saved;
  logger()->warn("salvataggio mondo fallito: {}", written.status.error().what());
  // Entries from written.files onwards did not become durable. With five files and a failed third
  // write, files is 2 and entries 2, 3 and 4 are marked again; a failed folder sync sets it to 0,
  // so all five are. If only the encoding failed, the counts are equal and nothing is marked here,
  // because take_save clears a mark only after its encoding succeeded.
  if (written.files < batch.files.size()) {
    try {
      mark_unwritten(*WorldGuard(*ctx.world), batch, written.files);
    } catch (const FatalError&) {
      // Poisoned meanwhile: this world is never saved again, its marks do not matter.
    }
  }
  return std::move(written.status);
}

// Tries once more after half a second, since no later periodic save will make up for a failure.
// The second attempt takes what is still marked, not what the first already wrote. A poisoned
// world is not retried, as it would be refused again.
core::Status save_world_last(ServerContext& ctx, const std::optional<std::filesystem::path>& save_dir) {
  auto st = save_world(ctx, save_dir, SaveRequest::Requested);
  if (st || (ctx.world && ctx.world->poisoned())) return st;
  logger()->warn("ultimo salvataggio non riuscito: nuovo tentativo");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  st = save_world(ctx, save_dir, SaveRequest::Requested);
  if (!st) logger()->error("ultimo salvataggio non riuscito: {}", st.error().what());
  return st;
}

core::Result<ServerHandle> start_server(ServerConfig config, const asio::ip::udp::endpoint& bind,
                                        std::optional<std::filesystem::path> save_dir, StartOptions options) {
  // Checked before any thread or socket exists, so a bad address fails with nothing to undo.
  if (options.registry) {
    if (auto st = check_account_url(options.registry->base_url); !st) return std::move(st).error();
  }
  ServerHandle handle;
  handle.in_process_ = std::make_unique<protocol::balance::ServerInProcessGuard>();
  RuntimeOptions runtime;
  runtime.workers = options.workers.value_or(worker_thread_count(std::thread::hardware_concurrency()));
  runtime.admission_threads = options.admission_threads;
  runtime.admission_capacity = options.admission_capacity;
  handle.runtime_ = std::make_unique<Runtime>(runtime);

  // Binding comes before the world is loaded, so a port already in use is reported without reading
  // the save.
  auto setup = setup_endpoint(*handle.runtime_, bind, options.idle_timeout);
  if (!setup) return std::move(setup).error();
  handle.endpoint_ = setup->endpoint;
  handle.certificate_der_ = setup->certificate_der;
  handle.local_addr_ = handle.endpoint_->local_endpoint();

  // Replaces a plain password with its verifier before config moves into the world state; a value
  // that already is a verifier is kept as it stands.
  if (config.password && !is_password_verifier(*config.password)) {
    auto verifier = make_password_verifier(*config.password);
    if (!verifier) return std::move(verifier).error().context("password del server");
    config.password = *verifier;
  }
  auto fatal = std::make_shared<FatalLog>();
  ServerHooks hooks = std::move(options.hooks);
  // Must come before the load, which already goes through hooks.load_save.
  fill_default_hooks(hooks, fatal);
  WorldState state(std::move(config));
  state.embedded = !options.dedicated;
  state.save_dir = save_dir;
  if (save_dir) {
    if (auto st = load_world_at_start(state, *save_dir, hooks.load_save, options.unreadable_save); !st) return std::move(st).error();
    const auto dir = save_dir_path(*save_dir);
    // The state is still a local that no other thread can reach, so the loading steps work on it
    // without a lock. The roster is read before the owner check below, which relies on what it
    // sets.
    hooks.load_roster(state, dir);
    hooks.open_chat_log(state, dir / "chat");
    if (const auto released = release_unfounded_territories(state)) {
      logger()->info("{} territori senza capitale tornati liberi", released);
    }
    if (state.loaded_from_save && !state.owner && !options.registry) {
      logger()->warn(
          "mondo caricato senza proprietario (anagrafica {} assente, illeggibile o senza superadmin): nessun nuovo "
          "giocatore ne diventerà proprietario. Per nominarlo, a server fermo, scrivere \"role\": \"superadmin\" "
          "nella sua voce dell'anagrafica (vi compare dopo il suo primo accesso)",
          (dir / "roster.json").string());
    }
  }
  auto world = std::make_shared<SharedWorld>(std::move(state));
  handle.save_dir_ = save_dir;
  handle.world_ = world;

  auto ctx = std::make_shared<ServerContext>();
  ctx->world = world;
  ctx->fatal = fatal;
  // Noted before options.nav is moved from. A navigation context supplied by the caller is used as
  // it is, and no background threads are started for it here.
  const bool own_nav = options.nav == nullptr;
  try {
    ctx->nav = own_nav ? setup_world(ctx->fatal) : std::move(options.nav);
    prepare_loaded_world(world, *ctx->nav);
    if (own_nav) start_background_threads(world, ctx->nav, ctx->fatal);
  } catch (const std::system_error& e) {
    return core::Error(e.what()).context("avvio thread di preparazione");
  }
  ctx->registry = options.registry;
  // These pools are borrowed from the runtime, so they are valid only while the handle keeps it
  // alive.
  ctx->blocking = &handle.runtime_->blocking_pool();
  ctx->tick_steps = &handle.runtime_->tick_pool();
  ctx->executor = handle.runtime_->executor();
  ctx->admission = &handle.runtime_->admission_pool();
  ctx->account_wait = options.account_wait;
  ctx->write_deadline = options.write_deadline;
  ctx->hello_deadline = options.hello_deadline;
  ctx->password_verifier = WorldGuard(*world)->config.password;
  ctx->pending = std::make_shared<PendingGate>(options.pending);
  ctx->joins = std::make_shared<JoinGate>(options.joins);
  ctx->failed_passwords = std::make_unique<AttemptLimiter>(options.password_attempts);
  ctx->new_identity_limits = options.new_identities;
  ctx->new_identities = std::make_unique<AttemptLimiter>(options.new_identities);
  ctx->budget = options.budget;
  ctx->hooks = std::move(hooks);
  // Set only once start-up can no longer fail. An earlier return destroys the handle, and stop
  // without a context skips farewells and save, so a failed start does not write to the save
  // folder.
  handle.context_ = ctx;

  // Spawned last, because the tasks read the context's fields as soon as they run.
  asio::co_spawn(handle.endpoint_->executor(),
                 guarded(ctx, "accept", accept_connections(handle.endpoint_, ctx)),
                 asio::detached);
  asio::co_spawn(handle.runtime_->executor(), guarded(ctx, "jobs_tick", jobs_tick(ctx)),
                 asio::detached);
  asio::co_spawn(handle.runtime_->executor(),
                 guarded(ctx, "world_tick", world_tick(ctx, save_dir)), asio::detached);
  asio::co_spawn(handle.runtime_->executor(), guarded(ctx, "manutenzione", housekeeping(ctx)), asio::detached);
  return handle;
}

// This getter and the two below return an empty value when there is no context, as after stop;
// fatal errors must therefore be read before stopping.
JoinGateStats ServerHandle::join_stats() const { return context_ ? context_->joins->stats() : JoinGateStats{}; }

std::shared_ptr<nav::NavContext> ServerHandle::nav() const { return context_ ? context_->nav : nullptr; }

std::vector<std::string> ServerHandle::fatal_errors() const {
  return context_ ? context_->fatal->entries() : std::vector<std::string>{};
}

ServerHandle& ServerHandle::operator=(ServerHandle&& other) noexcept {
  // Without this check, self-assignment would destroy the handle and then rebuild it from its own
  // destroyed members.
  if (this != &other) {
    // Member-wise assignment would end the old server's runtime before its
    // save, in no useful order; stop it the one way a server stops.
    this->~ServerHandle();
    std::construct_at(this, std::move(other));
  }
  return *this;
}

ServerHandle::~ServerHandle() { (void)stop(); }

core::Status ServerHandle::stop() {
  // The runtime pointer doubles as the running flag: stop resets it at the end, so a second call,
  // such as the destructor's after an explicit stop, returns ok at once.
  if (!runtime_) return core::ok();
  // The host's exit path: nothing here may throw.
  core::Status saved = core::ok();
  if (endpoint_) endpoint_->close();
  if (context_) {
    if (world_ && world_->poisoned()) {
      context_->fatal->record("arresto", "mondo avvelenato: non salvato");
      saved = core::Error("mondo avvelenato da un errore fatale: non salvato");
    }
    try {
      // Farewells come before the save, so the saved state is the one with the connected players
      // already removed.
      say_goodbye(*context_);
      auto st = save_world_last(*context_, save_dir_);  // a poisoned world is refused (and logged) there
      // Keeps the first error: for a poisoned world the one set above stays, not the one
      // save_world returns.
      if (saved) saved = std::move(st);
    } catch (const std::exception& e) {
      context_->fatal->record("arresto", e.what());
      if (saved) saved = core::Error(e.what());
    }
  }
  endpoint_.reset();
  context_.reset();
  // Start-up and assignment threads may keep the world after this handle: the
  // connections it holds must go while the runtime they belong to still exists.
  const WorldHandle world = std::move(world_);
  // Once the runtime has stopped, its tasks no longer use the clients, which can then be cleared;
  // the runtime object itself is destroyed only after that.
  runtime_->stop();
  if (world && !world->poisoned()) {
    try {
      WorldGuard w(*world);
      w->clients.clear();
    } catch (const std::exception&) {
      // poisoned meanwhile: nothing more can be done with it
    }
  }
  runtime_.reset();
  return saved;
}

}  // namespace quarn::server
