/*
 * Moves one gamepad focus among the interface nodes that have an Interaction, and shows it by
 * writing that component. The system runs in PreUpdate after the pointer and interface systems, so
 * its writes come after theirs. A frame without a press only checks the focus already held; a
 * frame with one gathers and sorts the candidates, then handles back, direction and accept in that
 * order. Presses that act on a focused node are consumed from the shared InputState.
 */
#include "input/pad_nav.hpp"

#include <algorithm>
#include <cmath>

#include "input/input_plugin.hpp"
#include "input/input_state.hpp"
#include "input/pad_target_types.hpp"
#include "shared/ui_modal.hpp"
#include "quarn/engine/hierarchy.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/transform.hpp"
#include "quarn/engine/ui/interaction.hpp"
#include "quarn/engine/ui/node.hpp"
#include "quarn/engine/ui/scroll.hpp"
#include "quarn/engine/ui/ui_plugin.hpp"

namespace quarn::input {
namespace {

namespace ui = engine::ui;
using engine::Entity;
using engine::World;

// Bounds the climb through parents, so that a cycle in the hierarchy still ends.
constexpr int kMaxDepth = 256;

bool under_scope(const World& world, Entity e) {
  for (int depth = 0; depth < kMaxDepth && !e.is_null(); ++depth) {
    // The node itself is tested before its parents, so a scope root counts as inside its own
    // scope.
    if (world.has<FocusScope>(e)) return true;
    const engine::Parent* p = world.get<engine::Parent>(e);
    if (!p) return false;
    e = p->entity;
  }
  return false;
}

bool in_scroll_list(const World& world, Entity e) {
  for (int depth = 0; depth < kMaxDepth && !e.is_null(); ++depth) {
    const ui::Node* n = world.get<ui::Node>(e);
    // Both the vertical scroll overflow and a ScrollPosition are required; a list that scrolls
    // only sideways does not count.
    if (n && n->overflow.y == ui::OverflowAxis::Scroll && world.has<ui::ScrollPosition>(e)) return true;
    const engine::Parent* p = world.get<engine::Parent>(e);
    if (!p) return false;
    e = p->entity;
  }
  return false;
}

void set_interaction(World& world, Entity e, ui::Interaction state) {
  // Never adds an Interaction to a node that lacks one, and skips the insert when the state is
  // unchanged.
  if (auto* i = world.get<ui::Interaction>(e); i && *i != state) world.insert(e, state);
}

// Brings a focused node that its list has scrolled (partly) away back into view.
void scroll_into_view(World& world, Entity e) {
  const ui::ComputedNode* c = world.get<ui::ComputedNode>(e);
  if (!c || !c->clip) return;
  const ui::PixelRect r = c->rect();
  float delta = 0.0f;
  // With a clip from 100 to 300, a node at 290 to 330 gives 30 and one starting at 80 gives −20.
  // The top is tested first, so a node that overflows both ends shows its top.
  if (r.min.y < c->clip->min.y) delta = r.min.y - c->clip->min.y;
  else if (r.max.y > c->clip->max.y) delta = r.max.y - c->clip->max.y;
  if (delta != 0.0f) ui::scroll_nearest(world, e, delta * c->inverse_scale_factor);
}

}  // namespace

void sort_reading_order(std::vector<FocusCandidate>& c) {
  // Stable, so nodes with equal centres keep the order in which they were gathered.
  std::stable_sort(c.begin(), c.end(), [](const FocusCandidate& a, const FocusCandidate& b) {
    if (a.centre.y != b.centre.y) return a.centre.y < b.centre.y;
    return a.centre.x < b.centre.x;
  });
}

std::optional<std::size_t> next_focus(const std::vector<FocusCandidate>& sorted, std::size_t from,
                                      glm::vec2 direction) {
  // The index is not checked: the caller must pass one that lies within the list.
  const glm::vec2 f = sorted[from].centre;
  std::optional<std::size_t> best;
  float best_score = 0.0f;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const glm::vec2 d = sorted[i].centre - f;
    const float along = d.x * direction.x + d.y * direction.y;
    const float across = direction.x != 0.0f ? std::abs(d.y) : std::abs(d.x);
    // The distance test skips the starting node and any centre within one pixel of it. Both tests
    // are negated so that a NaN is skipped too.
    if (!(d.x * d.x + d.y * d.y > 1.0f) || !(along > 0.6f * across)) continue;
    // Going right, a node at offset (100, 20) scores 100 + 50 = 150 and one at (60, 50) scores 60
    // + 125 = 185, so the better aligned one wins although it is farther. On a tie the earlier in
    // reading order stays.
    const float score = std::abs(along) + 2.5f * across;
    if (!best || score < best_score) {
      best = i;
      best_score = score;
    }
  }
  return best;
}

namespace {

// Whether a node can hold the focus: shown, not empty, not clipped away
// (unless a scrolling list can bring it back), not skipped, and inside the
// open modal panel when there is one.
bool is_candidate(const World& world, Entity e, const ui::ComputedNode& computed,
                  const engine::InheritedVisibility& visibility, bool scoped) {
  if (!visibility.visible || !computed.displayed) return false;
  const glm::vec2 size = computed.logical_size();
  if (!(size.x > 0.0f) || !(size.y > 0.0f)) return false;
  // Only a node with no visible part is rejected here; a partly clipped one remains a candidate.
  if (computed.clip && computed.rect().intersect(*computed.clip).empty() && !in_scroll_list(world, e)) return false;
  return !scoped || under_scope(world, e);
}

}  // namespace

void ui_focus_nav(World& world) {
  auto* state = world.get_resource_mut<InputState>();
  auto* focus = world.get_resource_mut<PadFocus>();
  if (!state || !focus) return;
  if (state->scheme != InputScheme::Gamepad) {
    // The node's Interaction is left as it is, since the mouse scheme does not drive it from here.
    if (focus->node) focus->node.reset();
    return;
  }
  const auto* modal = world.get_resource<game::UiModal>();
  const bool scoped = modal && modal->open;
  if (state->just_pressed.empty()) {
    // No press: only the focused node is looked at (kept hovered, or dropped).
    if (!focus->node) return;
    const Entity node = *focus->node;
    // The focused entity may have been despawned since the last frame, so it is checked for life
    // before its components are read.
    const auto* computed = world.alive(node) ? world.get<ui::ComputedNode>(node) : nullptr;
    const auto* visibility = computed ? world.get<engine::InheritedVisibility>(node) : nullptr;
    if (!visibility || !world.has<ui::Interaction>(node) || world.has<FocusSkip>(node) ||
        !is_candidate(world, node, *computed, *visibility, scoped)) {
      focus->node.reset();
      return;
    }
    // Written again each frame, because the interface systems that ran earlier may have changed
    // it.
    set_interaction(world, node, ui::Interaction::Hovered);
    return;
  }
  std::vector<FocusCandidate> candidates;
  for (auto [e, computed, visibility] :
       world.query<Entity, ui::ComputedNode, engine::InheritedVisibility, engine::With<ui::Interaction>,
                   engine::Without<FocusSkip>>()) {
    if (!is_candidate(world, e, computed, visibility, scoped)) continue;
    candidates.push_back({e, (computed.position + computed.size * 0.5f) * computed.inverse_scale_factor});
  }
  if (candidates.empty()) {
    focus->node.reset();
    return;
  }
  sort_reading_order(candidates);
  const bool any = !state->just_pressed.empty();
  std::optional<glm::vec2> direction;
  if (any) {
    // Only one direction is taken a frame, with up before down, left and right. Screen y grows
    // downward, so up is −1.
    if (state->pressed_now(InputAction::UiUp)) direction = glm::vec2(0.0f, -1.0f);
    else if (state->pressed_now(InputAction::UiDown)) direction = glm::vec2(0.0f, 1.0f);
    else if (state->pressed_now(InputAction::UiLeft)) direction = glm::vec2(-1.0f, 0.0f);
    else if (state->pressed_now(InputAction::UiRight)) direction = glm::vec2(1.0f, 0.0f);
  }
  std::optional<std::size_t> current;
  if (focus->node) {
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (candidates[i].entity == *focus->node) current = i;
    }
    // A focus that is no longer a candidate is forgotten, and a direction press then starts over
    // at the first node.
    if (!current) focus->node.reset();
  }
  if (any && state->pressed_now(InputAction::UiBack)) {
    // Back is consumed only when it really dropped a focus; otherwise the press stays available to
    // other readers.
    if (current) {
      state->consume(InputAction::Cancel);
      state->consume(InputAction::UiBack);
      set_interaction(world, candidates[*current].entity, ui::Interaction::None);
    }
    focus->node.reset();
    return;
  }
  if (direction) {
    if (current) {
      // When nothing lies in that direction, the focus stays where it is.
      if (auto next = next_focus(candidates, *current, *direction)) {
        if (*next != *current) set_interaction(world, candidates[*current].entity, ui::Interaction::None);
        current = next;
      }
    } else {
      current = 0;
    }
    focus->node = candidates[*current].entity;
    scroll_into_view(world, *focus->node);
  }
  if (!focus->node) return;
  const Entity node = *focus->node;
  // Direction was handled first, so accept in the same frame presses the node just moved to.
  const bool pressed = any && state->pressed_now(InputAction::UiAccept);
  set_interaction(world, node, pressed ? ui::Interaction::Pressed : ui::Interaction::Hovered);
  if (pressed) {
    state->consume(InputAction::Select);
    state->consume(InputAction::UiAccept);
    // If the focus were kept, the next frame without a press would overwrite Pressed with Hovered.
    focus->node.reset();
  }
}

void PadNavPlugin::build(engine::App& app) const {
  app.init_resource<PadFocus>().init_resource<PadRadius>().init_resource<PadTarget>();
  // Both orderings matter: an earlier run could have its Interaction writes replaced by the
  // interface's own.
  app.add_systems(engine::PreUpdate,
                  engine::systems(ui_focus_nav).after<PadPointerSet>().after<ui::UiSystems>());
}

}  // namespace quarn::input
