/*
 * Fills the building info panel in two steps. info_panel_view turns a record and the balance into
 * plain strings, a bar width and a colour without touching the world, and update_info_panel finds
 * the selected record and copies that view into the nodes, writing only what differs. Complete
 * buildings show health and contents, unfinished ones progress and owed materials.
 */
#include "hud/info_panel.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <glm/vec3.hpp>

#include "quarn/core/saturate.hpp"
#include "quarn/protocol/balance/lookups.hpp"
#include "quarn/protocol/balance/state.hpp"
#include "quarn/protocol/kinds.hpp"

namespace quarn::plugins::hud {

namespace ui = engine::ui;

namespace {

// "\n  {name} · {amount}" per entry, the first kMaxListedEntries of them.
std::string listed(const protocol::Stock& stock) {
  std::string out;
  for (std::size_t i = 0; i < stock.size() && i < kMaxListedEntries; ++i) {
    out += fmt::format("\n  {} · {}", protocol::display_name(stock[i].resource), stock[i].amount);
  }
  // Exactly 19 entries print without the mark; with 20, the first 19 are followed by "…".
  if (stock.size() > kMaxListedEntries) out += "\n  …";
  return out;
}

ui::Color mix(glm::vec3 a, glm::vec3 b, float t) {
  const glm::vec3 c = a + (b - a) * t;
  return ui::Color::srgba(c.r, c.g, c.b, 1.0f);
}

}  // namespace

ui::Color health_colour(float t) {
  const glm::vec3 red(0.70f, 0.29f, 0.20f), yellow(0.80f, 0.65f, 0.24f), green(0.42f, 0.62f, 0.31f);
  t = core::clamp_finite(t, 0.0f, 1.0f);
  // Each half of the range is stretched to 0..1. For t = 0.75 the factor is (0.75 - 0.5) * 2 =
  // 0.5, halfway from yellow to green; at 0.5 the lower branch reaches factor 1, pure yellow, so
  // the halves meet without a jump.
  return t > 0.5f ? mix(yellow, green, (t - 0.5f) * 2.0f) : mix(red, yellow, t * 2.0f);
}

InfoPanelView info_panel_view(const protocol::BuildingRecord& b, const protocol::balance::Balance& balance) {
  InfoPanelView v;
  const std::string_view name = protocol::display_name(b.kind);
  if (b.complete) {
    v.title = std::string(name);
    const std::uint32_t max = protocol::balance::building_params(balance, b.kind).max_health;
    // A maximum of 0 gives an empty red bar instead of a division by zero; 600 of 800 gives 0.75.
    const float ratio = max == 0 ? 0.0f : static_cast<float>(b.health) / static_cast<float>(max);
    v.health = fmt::format("Structure  {} / {}", b.health, max);
    // Health above the maximum caps the bar at 100 while the text keeps the real figures.
    v.fill_percent = std::min(ratio * 100.0f, 100.0f);
    v.fill = health_colour(std::min(ratio, 1.0f));
    // For other kinds `store` stays empty, and writing that empty string clears what the previous
    // building listed.
    if (protocol::is_store(b.kind)) {
      v.store = b.contents.empty() ? "Storage empty" : "Contents:" + listed(b.contents);
    }
  } else {
    v.title = fmt::format("{} · under construction", name);
    const float progress = protocol::balance::construction_progress(b);
    // Rounded to a whole percent for the text only: progress 0.456 reads 46% while the bar is
    // 45.6% wide.
    v.health = fmt::format("Construction  {}%", core::saturating_cast<std::int32_t>(std::round(progress * 100.0f)));
    v.fill_percent = core::clamp_finite(progress * 100.0f, 0.0f, 100.0f);
    v.fill = ui::Color::srgba(1.00f, 0.82f, 0.20f, 1.0f);
    v.store = b.owed.empty() ? "Materials delivered" : "Missing:" + listed(b.owed);
  }
  return v;
}

void update_info_panel(engine::Res<HudSelection> sel, engine::Res<game::buildings::BuildingRegistry> registry,
                       engine::Query<engine::Mut<ui::Text>, engine::With<InfoTitle>> title,
                       engine::Query<engine::Mut<ui::Text>, engine::With<InfoHealthText>> health,
                       engine::Query<engine::Mut<ui::Text>, engine::With<InfoStoreText>> store,
                       engine::Query<engine::Mut<ui::Node>, engine::Mut<ui::BackgroundColor>, engine::With<InfoHealthFill>>
                           fill) {
  // With nothing selected the nodes keep their last contents, so a panel that is sliding shut does
  // not go blank.
  if (!sel->building) return;
  auto it = registry->buildings.find(*sel->building);
  if (it == registry->buildings.end()) return;
  InfoPanelView v = info_panel_view(it->second, *protocol::balance::current_balance());
  auto write = [](auto& query, std::string text) {
    if (auto t = query.single()) {
      if (t->read().value != text) (*t)->value = std::move(text);
    }
  };
  write(title, std::move(v.title));
  write(health, std::move(v.health));
  write(store, std::move(v.store));
  if (auto f = fill.single()) {
    auto& [node, colour] = *f;
    // The width is a percentage of the parent track, so it holds whatever size the track is laid
    // out at.
    if (node.read().width != ui::percent(v.fill_percent)) node->width = ui::percent(v.fill_percent);
    colour.set_if_neq(ui::BackgroundColor{v.fill});
  }
}

}  // namespace quarn::plugins::hud
