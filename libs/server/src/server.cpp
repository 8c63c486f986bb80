#include "quarn/server/server.hpp"

#include <atomic>
#include <future>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "quarn/core/log.hpp"
#include "quarn/protocol/balance/state.hpp"
#include "quarn/server/startup.hpp"
#include "server_context.hpp"
#include "session.hpp"
#include "ticks.hpp"

namespace quarn::server {
namespace {

std::atomic<bool> g_hosting_server{false};

auto logger() { return core::log("quarn_server"); }

struct EndpointSetup {
  std::shared_ptr<quic::Endpoint> endpoint;
  quic::Bytes certificate_der;
};

core::Result<EndpointSetup> setup_endpoint(const asio::any_io_executor& ex, const asio::ip::udp::endpoint& bind,
                                           std::chrono::milliseconds idle_timeout) {
  auto cert = quic::generate_certificate({std::string(quic::kServerName)});
  if (!cert) return std::move(cert).error().context("generazione certificato");
  auto creds = quic::make_server_credentials(*cert);
  if (!creds) return std::move(creds).error().context("config TLS server");
  quic::ServerOptions opts;
  opts.credentials = *creds;
  opts.alpn = std::string(quic::kAlpn);
  opts.idle_timeout = idle_timeout;
  auto endpoint = quic::Endpoint::bind(ex, bind, std::move(opts));
  if (!endpoint) return std::move(endpoint).error().context("bind endpoint");
  return EndpointSetup{*endpoint, cert->der};
}

// Runs one task and turns a fatal error into a report instead of an escape.
asio::awaitable<void> guarded(ContextPtr ctx, std::string task, asio::awaitable<void> body) {
  try {
    co_await std::move(body);
  } catch (const FatalError& e) {
    ctx->fatal->record(task, e.what());
  } catch (const std::exception& e) {
    ctx->fatal->record(task, e.what());
  }
}

asio::awaitable<void> connection_task(quic::ConnectionPtr conn, ContextPtr ctx) {
  auto result = co_await handle_connection(conn, ctx);
  if (!result) logger()->debug("connessione terminata: {}", display_text(result.error()));
  // The peer learns why the server ended the connection.
  conn->close(0, result ? std::string() : display_text(result.error()));
}

asio::awaitable<void> accept_connections(std::shared_ptr<quic::Endpoint> endpoint, ContextPtr ctx) {
  for (;;) {
    auto conn = co_await endpoint->accept();
    if (!conn) break;
    asio::co_spawn(conn->executor(), guarded(ctx, "connessione", connection_task(conn, ctx)),
                   asio::detached);
  }
}

}  // namespace

bool hosting_server() { return g_hosting_server.load(); }
void set_hosting_server() {
  g_hosting_server.store(true);
  protocol::balance::process_balance().set_server_in_process(true);
}

std::filesystem::path save_dir_path(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) {
    auto p = path;
    p += ".d";
    return p;
  }
  return path;
}

void save_world(const WorldHandle& world, const ServerHooks& hooks,
                const std::optional<std::filesystem::path>& save_dir) {
  if (!save_dir || !world) return;
  const auto dir = save_dir_path(*save_dir);
  WorldGuard w(*world);
  if (auto st = hooks.write_save(*w, dir); !st) logger()->warn("salvataggio mondo fallito: {}", st.error().what());
  hooks.save_roster(*w, dir);
}

core::Result<ServerHandle> start_server(ServerConfig config, const asio::ip::udp::endpoint& bind,
                                        std::optional<std::filesystem::path> save_dir, StartOptions options) {
  set_hosting_server();
  const unsigned workers = options.workers.value_or(worker_thread_count(std::thread::hardware_concurrency()));
  ServerHandle handle;
  handle.runtime_ = std::make_unique<Runtime>(workers);

  auto setup = setup_endpoint(handle.runtime_->executor(), bind, options.idle_timeout);
  if (!setup) return std::move(setup).error();
  handle.endpoint_ = setup->endpoint;
  handle.certificate_der_ = setup->certificate_der;
  handle.local_addr_ = handle.endpoint_->local_endpoint();

  if (config.password && !is_password_verifier(*config.password)) {
    auto verifier = make_password_verifier(*config.password);
    if (!verifier) return std::move(verifier).error().context("password del server");
    config.password = *verifier;
  }
  ServerHooks hooks = std::move(options.hooks);
  fill_default_hooks(hooks);
  WorldState state(std::move(config));
  state.embedded = true;
  state.save_dir = save_dir;
  if (save_dir) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(*save_dir, ec) ||
        std::filesystem::is_regular_file(*save_dir / "world.qsave", ec)) {
      if (auto st = hooks.load_save(state, *save_dir); !st) {
        logger()->warn("save illeggibile ({}); nuovo mondo", st.error().what());
      } else {
        logger()->info("mondo ripristinato da {}", save_dir->string());
      }
    }
    const auto dir = save_dir_path(*save_dir);
    hooks.load_roster(state, dir);
    hooks.open_chat_log(state, dir / "chat");
  }
  auto world = std::make_shared<SharedWorld>(std::move(state));
  handle.save_dir_ = save_dir;
  handle.world_ = world;

  auto ctx = std::make_shared<ServerContext>();
  ctx->world = world;
  const bool own_nav = options.nav == nullptr;
  try {
    ctx->nav = own_nav ? setup_world(ctx->fatal) : std::move(options.nav);
    if (own_nav) start_background_threads(world, ctx->nav, ctx->fatal);
  } catch (const std::system_error& e) {
    return core::Error(e.what()).context("avvio thread di preparazione");
  }
  ctx->registry = options.registry;
  ctx->blocking = &handle.runtime_->blocking_pool();
  ctx->account_wait = options.account_wait;
  ctx->write_deadline = options.write_deadline;
  ctx->hooks = std::move(hooks);
  handle.context_ = ctx;

  asio::co_spawn(handle.endpoint_->executor(),
                 guarded(ctx, "accept", accept_connections(handle.endpoint_, ctx)),
                 asio::detached);
  asio::co_spawn(handle.runtime_->executor(), guarded(ctx, "jobs_tick", jobs_tick(ctx)),
                 asio::detached);
  asio::co_spawn(handle.runtime_->executor(),
                 guarded(ctx, "world_tick", world_tick(ctx, save_dir)), asio::detached);
  return handle;
}

std::shared_ptr<nav::NavContext> ServerHandle::nav() const { return context_ ? context_->nav : nullptr; }

std::vector<std::string> ServerHandle::fatal_errors() const {
  return context_ ? context_->fatal->entries() : std::vector<std::string>{};
}

ServerHandle::~ServerHandle() {
  if (!runtime_) return;
  if (context_) save_world(world_, context_->hooks, save_dir_);
  if (endpoint_) endpoint_->close();
  endpoint_.reset();
  context_.reset();
  world_.reset();
  runtime_->stop();
}

}  // namespace quarn::server
