/*
 * Shows the figures of the settlement nearest to the point under the camera. setup spawns the
 * panel hidden at startup, refresh picks the settlement, writes its text and shows or hides the
 * panel while in game, and hide covers leaving the game view, when refresh no longer runs.
 * nearest_settlement and settlement_text depend only on their arguments and shared constants, so
 * they can be called without an app.
 */
#include "hud/settlement_panel.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "hud/info_panel.hpp"
#include "kit/ui/palette.hpp"
#include "shared/app_state.hpp"
#include "quarn/core/cube.hpp"
#include "quarn/core/log.hpp"
#include "quarn/core/saturate.hpp"
#include "quarn/engine/state.hpp"
#include "quarn/protocol/balance/state.hpp"
#include "quarn/protocol/kinds.hpp"

namespace quarn::plugins::hud {

namespace ui = engine::ui;

namespace {


// Keeps "nan" and "inf" out of the panel's text.
float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

void setup(engine::Commands commands, engine::Res<Skins> skins) {
  ui::Node root;
  root.position_type = ui::PositionType::Absolute;
  root.right = ui::px(12);
  root.top = ui::px(148);
  root.padding = ui::UiRect::axes(ui::px(11.5f), ui::px(10));
  root.flex_direction = ui::FlexDirection::Column;
  root.row_gap = ui::px(2);
  commands.spawn(root, SettlementPanel{}, skins->panel_image(), engine::Visibility::Hidden)
      .with_children([](engine::ChildSpawner& c) {
        c.spawn(ui::Node{}, SettlementPanelText{}, ui::Text{"", 12.0f, palette::ink()});
      });
}

// The settlement and the population limit the panel last showed.
struct ShownLimit {
  std::uint64_t settlement = 0;
  std::uint32_t housing = 0;
};

void refresh(engine::Res<game::Session> session, engine::Res<engine::Time> time, engine::Local<float> timer,
             engine::Local<ShownLimit> shown,
             engine::Query<engine::GlobalTransform, engine::With<engine::render::Camera3d>> cameras,
             engine::Query<engine::Mut<engine::Visibility>, engine::With<SettlementPanel>> panel,
             engine::Query<engine::Mut<ui::Text>, engine::With<SettlementPanelText>> text) {
  *timer += time->delta_secs();
  // The timer restarts from zero without carrying the excess over, so two refreshes are at least
  // half a second of game time apart.
  if (*timer < 0.5f) return;
  *timer = 0.0f;
  auto vis = panel.single();
  auto t = text.single();
  if (!vis || !t) return;
  const engine::GlobalTransform* cam = cameras.first();
  // Without a camera there is no point to search from, and the panel stays as it last was.
  if (!cam) return;
  const glm::dvec3 c = cam->translation;
  const double len = glm::length(c);
  // The direction is c / len, so a camera at the planet's centre or with a non-finite position has
  // none, and the panel hides.
  if (!std::isfinite(len) || !(len > 0.0)) {
    vis->set_if_neq(engine::Visibility::Hidden);
    return;
  }
  const protocol::SettlementView::Own* s = nearest_settlement(session->own_settlements, c / len);
  if (!s) {
    vis->set_if_neq(engine::Visibility::Hidden);
    return;
  }
  vis->set_if_neq(engine::Visibility::Visible);
  std::string value = settlement_text(*s, session->me, protocol::balance::current_balance()->food.per_villager_per_day);
  // A new limit is logged once, when the panel first shows it.
  if (session->me && *session->me == s->owner && (shown->settlement != s->id || shown->housing != s->housing)) {
    *shown = ShownLimit{s->id, s->housing};
    // Only one settlement and limit are remembered, so going from one own settlement to another
    // and back logs the first again. Foreign ones leave the memory untouched.
    core::tagged("hud", "pannello del villaggio {}: popolazione {} / {}", s->id, s->population, s->housing);
  }
  if (t->read().value != value) (*t)->value = std::move(value);
}

// Without this the panel would stay visible outside the game view, since refresh is the only other
// code here that hides it.
void hide(engine::Query<engine::Mut<engine::Visibility>, engine::With<SettlementPanel>> panels) {
  for (auto v : panels) v.set_if_neq(engine::Visibility::Hidden);
}

}  // namespace

const protocol::SettlementView::Own* nearest_settlement(const SettlementTable& table, const protocol::Vec3d& at) {
  const protocol::SettlementView::Own* best = nullptr;
  double best_distance = 0.0;
  for (const auto& [id, s] : table) {
    // Rounding can push the dot product of two unit vectors just past 1, where acos gives NaN,
    // hence the clamp. The angle times the radius is the distance on the ground: with a radius of
    // 12742, a reach of 400 is about 0.0314 rad, or 1.8 degrees.
    const double d = std::acos(std::clamp(glm::dot(at, s.at), -1.0, 1.0)) * core::PLANET_RADIUS;
    // Written as a negation so that a NaN distance is skipped too; exactly 400 still counts.
    if (!(d <= kSettlementReach)) continue;
    if (!best || d < best_distance) {
      best = &s;
      best_distance = d;
    }
  }
  // The pointer leads into `table` and is good only while that entry stays in it.
  return best;
}

std::string settlement_text(const protocol::SettlementView::Own& s, const std::optional<protocol::PlayerId>& me,
                            double per_villager_per_day) {
  // Before the session has a player id, every settlement reads as foreign.
  std::string out = me && *me == s.owner ? "Your settlement" : "Foreign settlement";
  if (!s.simulated) out += "  ·  not simulated";
  out += '\n';
  out += fmt::format("Population  {} / {}\n", s.population, s.housing);
  // Rounded up, so 7 villagers at 0.5 a day show 4; the cast saturates instead of overflowing.
  const auto eats = core::saturating_cast<std::uint32_t>(std::ceil(double(s.population) * per_villager_per_day));
  out += fmt::format("Food  {}  ({} {})  ·  eats {}/day\n", s.food, s.food_kinds, s.food_kinds == 1 ? "kind" : "kinds",
                     eats);
  if (s.starving_days != 0) {
    out += fmt::format("STARVING for {} {}\n", s.starving_days, s.starving_days == 1 ? "day" : "days");
  }
  // Morale is a fraction: 0.734 shows as 73%.
  out += fmt::format("Morale  {:.0f}%\n", finite_or_zero(s.morale) * 100.0f);
  if (!s.rates.empty()) {
    out += "\nProduction (per day)\n";
    for (std::size_t i = 0; i < s.rates.size() && i < kMaxListedEntries; ++i) {
      // Names are padded to 10 columns and figures right-aligned in 6 with one decimal, so short
      // names line up in a fixed-width font.
      out += fmt::format("  {:<10} {:>6.1f}\n", protocol::display_name(s.rates[i].resource),
                         finite_or_zero(s.rates[i].per_day));
    }
    if (s.rates.size() > kMaxListedEntries) out += "  …\n";
  } else {
    out += "\nNo production: assign villagers to woods,\nveins or working buildings.";
  }
  if (s.idle != 0) out += fmt::format("\n{} idle", s.idle);
  return out;
}

void SettlementPanelPlugin::build(engine::App& app) const {
  // setup takes the Skins resource, so it has to be in the app before Startup runs.
  app.add_systems(engine::Startup, setup);
  app.add_systems(engine::Update, engine::systems(refresh).run_if(engine::in_state(game::AppState::InGame)));
  app.add_systems(engine::OnExit(game::AppState::InGame), hide);
}

}  // namespace quarn::plugins::hud
