/*
 * Turns game state into the HUD's descriptive output: toast fade, panel slide, build tooltip and
 * weather badge. Small pure functions work out the opacity, offset, colour or wording, and the
 * systems beside them copy the results onto nodes, mostly found by marker. The systems compare
 * before they write, so a node that already shows the right value is left untouched. On leaving
 * the game view, the selection, the open panels and the badge are reset.
 */
#include "hud/hud_feedback.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "kit/ui/palette.hpp"
#include "world/weather/weather_model.hpp"
#include "quarn/core/saturate.hpp"
#include "quarn/protocol/balance/lookups.hpp"
#include "quarn/protocol/kinds.hpp"

namespace quarn::plugins::hud {

namespace ui = engine::ui;

namespace {

// Does nothing when single() finds no node. The comparison goes through read(), and write access
// is taken only for a different text, so setting the same text every frame does not count as a
// change.
template <typename Q>
void set_text(Q& query, std::string text) {
  if (auto t = query.single()) {
    if (t->read().value != text) (*t)->value = std::move(text);
  }
}

}  // namespace

// With `until` at 10, a time of 9.75 leaves 0.25 s and gives 0.5, while a time of 7 is capped at
// 1. The negated test also sends NaN to 0.
float toast_alpha(float until, float now) {
  const float remaining = until - now;
  if (!(remaining > 0.0f)) return 0.0f;
  return std::min(1.0f, 2.0f * std::min(remaining, 0.5f));
}

void update_toast(engine::Res<engine::Time> time, engine::Res<Toast> toast,
                  engine::Query<engine::Mut<ui::Text>, engine::Mut<ui::ImageNode>, engine::With<ToastText>> node) {
  auto n = node.single();
  if (!n) return;
  auto& [text, image] = *n;
  const float alpha = toast_alpha(toast->until, time->elapsed_secs());
  // An expired toast empties the node's text but leaves the Toast resource as it is. The colour
  // steps below still run, so ink and panel tint both end at alpha 0.
  if (alpha <= 0.0f) {
    if (!text.read().value.empty()) text->value.clear();
  } else if (text.read().value != toast->text) {
    text->value = toast->text;
  }
  const ui::Color ink = palette::ink().with_alpha(alpha);
  if (text.read().color != ink) text->color = ink;
  const ui::Color tint = ui::Color::white().with_alpha(alpha);
  if (image.read().tint != tint) image->tint = tint;
}

float slide_step(float progress, bool open, float dt) {
  // The share of the distance left over is exp(-12·dt), so two half steps leave the same remainder
  // as one whole step. At dt = 1/60 s, k is about 0.18, which takes an opening panel from 0 to
  // 0.18.
  const float k = 1.0f - std::exp(-12.0f * std::max(dt, 0.0f));
  const float target = open ? 1.0f : 0.0f;
  progress += (target - progress) * k;
  // The exponential approach would only creep toward the target, so the last thousandth is
  // snapped. The negated comparison also replaces a NaN progress with the target.
  if (!(std::abs(progress - target) >= 0.001f)) progress = target;
  return progress;
}

float slide_bottom(float rest_bottom, float progress) {
  // Smoothstep, flat at both ends: with a rest of 22, progress 0, 0.5 and 1 give -68, -23 and 22.
  const float s = progress * progress * (3.0f - 2.0f * progress);
  return rest_bottom - 90.0f * (1.0f - s);
}

void animate_slide(engine::Res<engine::Time> time,
                   engine::Query<engine::Mut<SlidePanel>, engine::Mut<ui::Node>, engine::Mut<engine::Visibility>> panels) {
  const float dt = time->delta_secs();
  for (auto [panel, node, vis] : panels) {
    const float p = slide_step(panel.read().progress, panel.read().open, dt);
    if (p != panel.read().progress) panel->progress = p;
    const ui::Val bottom = ui::px(slide_bottom(panel.read().rest_bottom, p));
    if (node.read().bottom != bottom) node->bottom = bottom;
    vis.set_if_neq(p <= 0.002f ? engine::Visibility::Hidden : engine::Visibility::Inherited);
  }
}

std::string build_cost_text(std::uint8_t kind) {
  const auto cost = protocol::balance::building_build_cost(static_cast<protocol::BuildingKind>(kind));
  if (cost->empty()) return "Built instantly";
  std::string joined;
  for (const protocol::StockEntry& e : *cost) {
    if (!joined.empty()) joined += "   ";
    joined += fmt::format("{} {}", e.amount, protocol::display_name(e.resource));
  }
  return fmt::format("Cost · {}", joined);
}

void update_build_tooltip(engine::Query<ui::Interaction, HudButton> buttons,
                          engine::Query<engine::Mut<ui::Node>, engine::With<TooltipRoot>> root,
                          engine::Query<engine::Mut<ui::Text>, engine::With<TooltipTitle>> title,
                          engine::Query<engine::Mut<ui::Text>, engine::With<TooltipDesc>> desc,
                          engine::Query<engine::Mut<ui::Text>, engine::With<TooltipCost>> cost) {
  std::optional<std::uint8_t> kind;
  for (auto [interaction, button] : buttons) {
    if (interaction == ui::Interaction::None) continue;
    // Orders and demolish yield no kind, so the search goes on past them; the first build button
    // with an active interaction decides.
    if ((kind = build_kind(button.action))) break;
  }
  auto box = root.single();
  if (box) {
    const ui::Display d = kind ? ui::Display::Flex : ui::Display::None;
    if (box->read().display != d) (*box)->display = d;
  }
  // The box is hidden by now, so its old texts can stay until another build button replaces them.
  if (!kind) return;
  const auto k = static_cast<protocol::BuildingKind>(*kind);
  set_text(title, std::string(protocol::display_name(k)));
  set_text(desc, std::string(protocol::description(k)));
  set_text(cost, build_cost_text(*kind));
}

// Each bound belongs to the band above it: 0.45 is already Cloudy and 0.8 already Storm.
WeatherBadge weather_badge(float s) {
  if (!(s >= 0.2f)) return {"Clear", ui::Color::srgba(0.45f, 0.72f, 0.98f)};  // NaN too
  if (s < 0.45f) return {"Fair", ui::Color::srgba(0.60f, 0.68f, 0.80f)};
  if (s < 0.62f) return {"Cloudy", ui::Color::srgba(0.55f, 0.58f, 0.64f)};
  if (s < 0.8f) return {"Rain", ui::Color::srgba(0.40f, 0.50f, 0.66f)};
  return {"Storm", ui::Color::srgba(0.30f, 0.33f, 0.42f)};
}

std::string weather_sub_line(float storminess, float wind_strength) {
  const float s = std::isfinite(storminess) ? storminess : 0.0f;
  // The wind's strength is (|cos 3φ| + 0.5) × the look's wind factor: 1.08 in a
  // storm (factor 0.72) where the bands blow hardest.
  constexpr float kKmhPerStrength = 80.0f / (1.5f * 0.72f);
  // The factor is about 74, so a strength of 1.08 reads 80 km/h and 0.5 reads 37. A negative
  // strength counts by its size.
  const float wind = std::abs(wind_strength) * kKmhPerStrength;
  const float rain = weather::weather_look(s).rain;
  return fmt::format("wind {:.0f} km/h · rain {}%", std::isfinite(wind) ? wind : 0.0f,
                     core::saturating_cast<std::int32_t>(std::round(rain * 100.0f)));
}

void update_weather(std::optional<engine::Res<weather::Weather>> weather,
                    std::optional<engine::Res<weather::Wind>> wind,
                    engine::Query<engine::Mut<ui::BackgroundColor>, engine::With<WeatherIcon>> icon,
                    engine::Query<engine::Mut<ui::Text>, engine::With<WeatherLabel>> label,
                    engine::Query<engine::Mut<ui::Text>, engine::With<WeatherSub>> sub) {
  if (!weather) return;
  const float s = (*weather)->storminess;
  const WeatherBadge badge = weather_badge(s);
  if (auto i = icon.single()) i->set_if_neq(ui::BackgroundColor{badge.icon});
  set_text(label, std::string(badge.label));
  // Without a Wind resource, the strength of a default-built Wind is used, so the line is still
  // complete.
  set_text(sub, weather_sub_line(s, wind ? (*wind)->strength : weather::Wind{}.strength));
}

void show_weather(std::optional<engine::Res<weather::Weather>> weather,
                  engine::Query<engine::Mut<engine::Visibility>, engine::With<WeatherRoot>> root) {
  if (!weather) return;
  if (auto v = root.single()) v->set_if_neq(engine::Visibility::Inherited);
}

void leave_ingame(engine::ResMut<SelectedBuilding> selected, engine::Query<engine::Mut<SlidePanel>> panels,
                  engine::Query<engine::Mut<engine::Visibility>, engine::With<WeatherRoot>> weather_root) {
  // For the panels only the open flag is cleared: animate_slide then carries them down and hides
  // them. The weather badge has no SlidePanel, so it is hidden directly.
  selected.set_if_neq(SelectedBuilding{});
  for (auto panel : panels) {
    if (panel.read().open) panel->open = false;
  }
  if (auto v = weather_root.single()) v->set_if_neq(engine::Visibility::Hidden);
}

}  // namespace quarn::plugins::hud
