/*
 * Fetches chunks by hash from the recipe's base address, trying up to three times, and leaves it
 * to the caller to check the content against the hash.
 */
#include "quarn/update/download.hpp"

#include <fmt/format.h>

#include "quarn/update/chunk.hpp"
#include "quarn/update/version.hpp"

namespace quarn::update {

ChunkFetcher updater_agent(const Recipe& recipe, const HttpTrust& trust) {
  HttpOptions o;
  o.user_agent = std::string(kUpdaterUserAgent);
  o.timeout = std::chrono::seconds(30);
  o.follow_redirects = true;
  o.max_body = kMaxChunkLen;
  o.trust = trust;
  std::string base = recipe.chunk_base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return ChunkFetcher{std::move(base), HttpAgent(std::move(o))};
}

// The first two characters of the hash name a folder: "ab12..." is found at base, then "ab", then
// "ab12...".
std::string chunk_url(std::string_view base, std::string_view hash) {
  return fmt::format("{}/{}/{}", base, hash.substr(0, 2), hash);
}

// Trims slashes as updater_agent does, so an error message shows the address that was requested.
std::string chunk_url(const Recipe& recipe, std::string_view hash) {
  std::string_view base = recipe.chunk_base;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return chunk_url(base, hash);
}

core::Result<std::vector<std::uint8_t>> fetch_chunk(ChunkFetcher& fetcher, std::string_view hash, std::uint64_t len) {
  // The name becomes part of the address, so only 64 lowercase hex digits pass.
  if (!is_blake3_hex(hash)) return core::Error::format("nome di chunk non valido: {:?}", std::string(hash));
  const std::string url = chunk_url(fetcher.base, hash);
  core::Error last;
  for (std::size_t attempt = 0; attempt < 3; ++attempt) {
    // Waits before the second and third attempts only, using entries 0 and 1.
    if (attempt > 0) fetcher.wait(kChunkRetryWaits[attempt - 1]);
    auto reply = fetcher.agent.get(url, len);
    if (reply) return std::move(reply->body);
    last = std::move(reply).error();
  }
  return last;
}

}  // namespace quarn::update
