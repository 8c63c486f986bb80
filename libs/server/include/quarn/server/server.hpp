#pragma once
// Starting and stopping the simulation server inside the calling process.
//
// `start_server` blocks its caller until the endpoint is bound, the world is
// built and the long-lived tasks run; it must not be called from inside an
// async task. The returned handle owns the runtime: destroying it saves the
// world (when a save directory was given) and stops every task. A fatal error
// inside the server ends the task that met it and is kept in `fatal_errors()`;
// it never ends the host process. While a handle lives, the process's balance
// belongs to its server (`protocol::balance::BalanceStore::server_in_process`).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/ip/udp.hpp>

#include "quarn/core/result.hpp"
#include "quarn/protocol/balance/state.hpp"
#include "quarn/quic/quic.hpp"
#include "quarn/server/accounts.hpp"
#include "quarn/server/hooks.hpp"
#include "quarn/server/join_gate.hpp"
#include "quarn/server/nav/nav_context.hpp"
#include "quarn/server/peer_limits.hpp"
#include "quarn/server/persistence.hpp"
#include "quarn/server/runtime.hpp"
#include "quarn/server/world_state.hpp"

namespace quarn::server {

struct StartOptions {
  // The account service; its URL must be https (http only on loopback).
  std::optional<AccountRegistry> registry;
  std::optional<unsigned> workers;  // default: available parallelism clamped to 2..8
  std::chrono::steady_clock::duration account_wait = kAccountWait;
  std::chrono::steady_clock::duration write_deadline = std::chrono::seconds(20);
  std::chrono::milliseconds idle_timeout{30000};
  // From a connection's acceptance to its decoded Hello.
  std::chrono::steady_clock::duration hello_deadline = std::chrono::seconds(10);
  // Connections not welcomed yet, in total and per address.
  PendingLimits pending;
  // Joins let into the world per jobs tick, and the spectators that may wait for a turn.
  JoinLimits joins;
  // Failed join passwords allowed per address before they are refused unhashed.
  AttemptLimits password_attempts;
  // Keys new to this world admitted per address.
  AttemptLimits new_identities = kNewIdentityLimits;
  // Password hashing and account calls: threads, and the work they take at once.
  unsigned admission_threads = 2;
  unsigned admission_capacity = 16;
  // Each connection's message budget after the Welcome.
  BudgetLimits budget;
  ServerHooks hooks;
  // Navigation data the host already holds; the server then starts none of
  // its own start-up threads. Default: built from the atlas at start.
  std::shared_ptr<nav::NavContext> nav;
  // A dedicated server (the headless program) takes the staff commands that an
  // embedded one refuses: ban, unban, maintenance, reboot and shutdown.
  bool dedicated = false;
  // A save whose world file cannot be read: refused, or set aside for a new world.
  UnreadableWorld unreadable_save = UnreadableWorld::Refuse;
};

struct ServerContext;

class ServerHandle {
 public:
  ServerHandle() = default;
  ServerHandle(ServerHandle&&) noexcept = default;
  // The server this handle ran stops first, as a dropped handle's does (saved).
  ServerHandle& operator=(ServerHandle&& other) noexcept;
  // Stops the server if `stop` was not called.
  ~ServerHandle();

  // Stops the server the one way a server stops: no new connections, every
  // player told "server in arresto" (what is queued for it gets a short time
  // to leave first), the world saved (retried once when it fails) and every
  // task ended. The last save's outcome; a second call does nothing.
  core::Status stop();

  const asio::ip::udp::endpoint& local_addr() const { return local_addr_; }
  const std::optional<std::filesystem::path>& save_dir() const { return save_dir_; }
  const WorldHandle& world() const { return world_; }
  // How the joins went through their turns so far.
  JoinGateStats join_stats() const;
  // The certificate the endpoint presents (DER), for the embedding client to pin.
  const quic::Bytes& certificate_der() const { return certificate_der_; }
  std::vector<std::string> fatal_errors() const;
  // The navigation data, filled in the background after the start.
  std::shared_ptr<nav::NavContext> nav() const;
  Runtime& runtime() { return *runtime_; }

 private:
  friend core::Result<ServerHandle> start_server(ServerConfig, const asio::ip::udp::endpoint&,
                                                 std::optional<std::filesystem::path>, StartOptions);
  std::unique_ptr<Runtime> runtime_;
  asio::ip::udp::endpoint local_addr_;
  std::optional<std::filesystem::path> save_dir_;
  WorldHandle world_;
  quic::Bytes certificate_der_;
  std::shared_ptr<quic::Endpoint> endpoint_;
  std::shared_ptr<ServerContext> context_;
  std::unique_ptr<protocol::balance::ServerInProcessGuard> in_process_;
};

// The save directory of a save path: an existing regular file (an older
// single-file save) gets ".d" appended.
std::filesystem::path save_dir_path(const std::filesystem::path& path);

core::Result<ServerHandle> start_server(ServerConfig config, const asio::ip::udp::endpoint& bind,
                                        std::optional<std::filesystem::path> save_dir, StartOptions options = {});

// Who asks for a save: the world tick's periodic save is skipped (and says
// so) while another save is writing; a requested one (the staff command, the
// end of a countdown, the server's stop) waits for it.
enum class SaveRequest : std::uint8_t { Periodic, Requested };

// Writes the world and the roster when a save directory is set (nothing, and no
// lock taken, otherwise). The world lock is held only while the marked files
// are encoded (`take_save`); they are written after it is released, so the
// world goes on meanwhile, and the call returns once they are on disk. One save
// at a time per server. A poisoned world is not saved: the failure that
// poisoned it may have left it half-changed. A failed write is logged and
// returned, and the files it left unwritten are marked for the next save (the
// roster is written all the same; a roster that could not be written fails
// the save too).
core::Status save_world(ServerContext& ctx, const std::optional<std::filesystem::path>& save_dir,
                        SaveRequest request);

// The save before the process ends: a requested save, tried once more after a
// short pause when it fails; the last failure is logged as an error.
core::Status save_world_last(ServerContext& ctx, const std::optional<std::filesystem::path>& save_dir);

// How long the players of a stopping server get for what is queued for them.
inline constexpr std::chrono::milliseconds kStopFarewellWait{1000};

}  // namespace quarn::server
