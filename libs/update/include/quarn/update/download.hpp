#pragma once
// The updater's side of the chunk store: a piece lies under
// "{chunkBase}/{first two hex digits}/{hash}". Downloads run on the update
// job's thread, one after the other, with the updater's own agent.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "quarn/core/result.hpp"
#include "quarn/update/http.hpp"
#include "quarn/update/recipe.hpp"

namespace quarn::update {

struct ChunkFetcher {
  std::string base;  // chunkBase without trailing '/'
  HttpAgent agent;
  // Waits between attempts (tests count the waits instead of sleeping them).
  std::function<void(std::chrono::milliseconds)> wait = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };
};

// User agent "quarn-updater/0.1.0", 30 s a request, redirects followed (https only).
ChunkFetcher updater_agent(const Recipe& recipe, const HttpTrust& trust = {});

std::string chunk_url(std::string_view base, std::string_view hash);
std::string chunk_url(const Recipe& recipe, std::string_view hash);

// Waits before the second and third attempts.
inline constexpr std::chrono::milliseconds kChunkRetryWaits[] = {std::chrono::milliseconds(400),
                                                                 std::chrono::milliseconds(800)};

// Up to three attempts. A reply body longer than `len` (the recipe's length of
// the chunk) fails its attempt as soon as it passes that length. The bytes are
// returned unchecked; the caller compares their hash with the name. A name that
// is not 64 hex digits is refused without a request.
core::Result<std::vector<std::uint8_t>> fetch_chunk(ChunkFetcher& fetcher, std::string_view hash, std::uint64_t len);

}  // namespace quarn::update
