#pragma once
// The two timers that drive the world: jobs every 100 ms, the world step every
// second. Each step runs on the blocking pool and is awaited before the next
// tick; a periodic save that a world step calls for is started, not awaited.
#include <chrono>
#include <filesystem>
#include <optional>

#include <asio/awaitable.hpp>

#include "server_context.hpp"

namespace quarn::server {

inline constexpr std::chrono::milliseconds kJobsPeriod{100};
inline constexpr std::chrono::seconds kWorldPeriod{1};

asio::awaitable<void> jobs_tick(ContextPtr ctx);
asio::awaitable<void> world_tick(ContextPtr ctx, std::optional<std::filesystem::path> save_dir);

}  // namespace quarn::server
