/*
 * Chooses card or full mesh by distance and leafy or winter model by hemisphere, then writes the
 * flag on the tree together with the mesh it shows. Both swaps pass a step to one visitor, which
 * walks the query and stops when enough steps have reported a change. The caller owns what is kept
 * between runs: the cursors and the last logged bucket.
 */
#include "world/trees/tree_lod.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

namespace quarn::plugins::trees {

CardTables card_tables(std::uint8_t foliage) {
  static constexpr std::array<CardTables, 5> kTable{{{90.0f, 400}, {120.0f, 700}, {170.0f, 1000}, {220.0f, 1600},
                                                     {280.0f, 2500}}};
  return kTable[std::min<std::size_t>(foliage, 4)];
}

// With a card distance of 220 a full model turns into a card beyond 220, and a card turns back at
// 202.4 or nearer. A tree between the two keeps what it has, so it does not flicker.
bool wants_card(float d2, float card_distance, bool shows_card) {
  const float d = shows_card ? 0.92f * card_distance : card_distance;
  return d2 > d * d;
}

bool wants_winter(float north, float y) {
  const float term = y >= 0.0f ? north : -north;
  return term > 0.5f;
}

namespace {

// Visits the trees from the cursor round to it again, calling step(tree,
// mesh, transform) until it has returned true `budget` times; the cursor
// ends after the last tree visited.
template <typename Step>
std::size_t visit_from(TreeQuery& trees, SwapCursor& cursor, std::size_t budget, Step&& step) {
  std::size_t done = 0, index = 0, total = 0, stopped_at = 0;
  bool stopped = false;
  for (int pass = 0; pass < 2 && !stopped; ++pass) {
    index = 0;
    for (auto [tree, mesh, tf] : trees) {
      const std::size_t k = index++;
      // The first pass takes the positions from the cursor on, the second those before it, so no
      // tree is stepped twice in a run: cursor 3 of five trees gives 3, 4, 0, 1, 2.
      if (pass == 0 ? k < cursor.next : k >= cursor.next) continue;
      // Only a step that returns true counts against the budget; trees left as they are cost
      // nothing.
      if (step(tree, mesh, tf) && ++done >= budget) {
        stopped = true;
        stopped_at = k + 1;
        break;
      }
    }
    if (pass == 0) total = index;
  }
  cursor.next = stopped && stopped_at < total ? stopped_at : 0;
  return done;
}

}  // namespace

std::size_t swap_impostors(TreeQuery& trees, const TreeModelMeshes& meshes, glm::vec3 camera, std::uint8_t foliage,
                           SwapCursor& cursor) {
  if (meshes.cards.empty()) return 0;
  const CardTables t = card_tables(foliage);
  return visit_from(trees, cursor, t.budget, [&](auto& tree, auto& mesh, const engine::Transform& tf) {
    const glm::vec3 d = glm::vec3(tf.translation) - camera;
    const bool card = wants_card(glm::dot(d, d), t.distance, tree.read().impostor);
    if (card == tree.read().impostor) return false;
    // Looks up the card or mesh of the model for the tree's current season, so a winter tree gets
    // its winter card.
    const engine::render::MeshId id = meshes.shown(tree.read().shown_model(), card);
    // A model that failed to load has no valid mesh: the tree keeps its old flag and mesh, which
    // still agree.
    if (!id.valid()) return false;
    tree->impostor = card;
    mesh->id = id;
    return true;
  });
}

std::size_t swap_seasons(TreeQuery& trees, const TreeModelMeshes& meshes, float north, SwapCursor& cursor) {
  if (meshes.models.empty()) return 0;
  return visit_from(trees, cursor, kSeasonBudget, [&](auto& tree, auto& mesh, const engine::Transform& tf) {
    const Tree& t = tree.read();
    if (t.evergreen) return false;
    const bool winter = wants_winter(north, static_cast<float>(tf.translation.y));
    if (winter == t.winter) return false;
    // Uses the new season's variant directly, since shown_model() still answers for the old one
    // until the flag is written.
    const engine::render::MeshId id = meshes.shown(t.variants[winter ? 1 : 0], t.impostor);
    if (!id.valid()) return false;
    tree->winter = winter;
    mesh->id = id;
    return true;
  });
}

std::optional<std::string> card_share_line(TreeCount c, std::uint32_t& last_bucket) {
  if (c.trees == 0) return std::nullopt;
  // Twenty steps of 5 %: 37 cards of 100 trees give bucket 7, and the next line comes only when
  // the share leaves 35 to 39 %.
  const auto bucket = static_cast<std::uint32_t>(c.cards * 20 / c.trees);
  if (bucket == last_bucket) return std::nullopt;
  last_bucket = bucket;
  return fmt::format("{} in scena, {} a cartoncino ({}%)", c.trees, c.cards, c.cards * 100 / c.trees);
}

}  // namespace quarn::plugins::trees
