/*
 * Keeps two records in step: entries_ with each chunk's task and entities, and view_ with the
 * state the tile walk reads. Start, set_ready, set_empty and the two take calls change both
 * together, while retry leaves view_ alone because the tile stays Empty. The store spawns and
 * despawns nothing, so whoever takes out a Ready entry must release its entities.
 */
#include "world/planet/chunk_store.hpp"

namespace quarn::plugins::planet {

ChunkEntry* ChunkStore::find(const core::TileKey& key) {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

const ChunkEntry* ChunkStore::find(const core::TileKey& key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

void ChunkStore::start(const core::TileKey& key, ChunkTask task, float now) {
  ChunkEntry& e = entries_[key];
  e.state = ChunkState::Pending;
  e.task = std::move(task);
  // max keeps last_used from moving back: 12 stored and now 10 leaves 12.
  e.last_used = std::max(e.last_used, now);
  view_.chunks[key] = core::ChunkState::Building;
}

void ChunkStore::retry(const core::TileKey& key, ChunkTask task) {
  if (ChunkEntry* e = find(key)) e->task = std::move(task);
}

void ChunkStore::set_ready(const core::TileKey& key, ChunkEntities entities) {
  ChunkEntry& e = entries_[key];
  e.state = ChunkState::Ready;
  e.task = ChunkTask();
  e.entities = entities;
  view_.chunks[key] = core::ChunkState::Ready;
}

void ChunkStore::set_empty(const core::TileKey& key, float retry_at) {
  ChunkEntry& e = entries_[key];
  e.state = ChunkState::Empty;
  e.task = ChunkTask();
  e.retry_at = retry_at;
  view_.chunks[key] = core::ChunkState::Empty;
}

std::optional<ChunkEntry> ChunkStore::take(const core::TileKey& key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  // Moved out before the erase, so the caller decides when the task, and with it a running build,
  // is dropped.
  std::optional<ChunkEntry> out(std::move(it->second));
  entries_.erase(it);
  view_.chunks.erase(key);
  return out;
}

std::vector<std::pair<core::TileKey, ChunkEntry>> ChunkStore::take_all() {
  std::vector<std::pair<core::TileKey, ChunkEntry>> out;
  out.reserve(entries_.size());
  for (auto& [key, entry] : entries_) out.emplace_back(key, std::move(entry));
  entries_.clear();
  view_.chunks.clear();
  return out;
}

}  // namespace quarn::plugins::planet
