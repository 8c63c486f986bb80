#pragma once
// How the dedicated server's process ends, for the supervisor that runs it.

namespace quarn::server {

// The end of a staff restart countdown (run me again), or a stop on a signal.
inline constexpr int kExitRestart = 0;
// The end of a staff shutdown countdown (do not run me again).
inline constexpr int kExitShutdown = 17;
// The last save failed, once retried: the world on disk is older than the one
// that ran. Whatever asked for the stop, look at the save before restarting.
inline constexpr int kExitSaveFailed = 18;

}  // namespace quarn::server
