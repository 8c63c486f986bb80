#pragma once
// Which shared mesh each standing tree shows: its impostor card beyond the
// card distance of the foliage level (back to the full model inside 92 % of
// it), its winter model while its hemisphere's season term is above 0.5
// (evergreens never change), and the count of trees and cards for the log
// and the statistics. The swaps run on timers and stop after a budget of
// changes; the next run resumes after the last tree visited, so while the
// camera moves no tree waits for ever.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "world/trees/tree_assets.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/system.hpp"
#include "quarn/engine/transform.hpp"

namespace quarn::plugins::trees {

struct CardTables {
  float distance;      // world units
  std::size_t budget;  // swaps per run
};
CardTables card_tables(std::uint8_t foliage);

// Whether a tree at squared distance d2 wants its card (hysteresis on the way back).
bool wants_card(float d2, float card_distance, bool shows_card);
// Whether a tree wants its winter model: its hemisphere's term above 0.5 (y < 0 or NaN: south).
bool wants_winter(float winter_north, float y);

inline constexpr std::size_t kSeasonBudget = 2000;

// Where the last run stopped, in query order.
struct SwapCursor {
  std::size_t next = 0;
};

using TreeQuery = engine::Query<engine::Mut<Tree>, engine::Mut<engine::render::Mesh3d>, engine::Transform>;

// One level-of-detail run for a camera at `camera` (world units); returns the swaps made.
std::size_t swap_impostors(TreeQuery& trees, const TreeModelMeshes& meshes, glm::vec3 camera, std::uint8_t foliage,
                           SwapCursor& cursor);
// One season run; returns the changes made.
std::size_t swap_seasons(TreeQuery& trees, const TreeModelMeshes& meshes, float winter_north, SwapCursor& cursor);

// The card share's log step (k * 20 / n) and the line to log when it changed.
struct TreeCount {
  std::size_t trees = 0;
  std::size_t cards = 0;
};
std::optional<std::string> card_share_line(TreeCount count, std::uint32_t& last_bucket);

}  // namespace quarn::plugins::trees
