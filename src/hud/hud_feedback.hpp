#pragma once
// The parts of the HUD that describe rather than command: the toast line
// fading out, the slide panels gliding in and out, the build tooltip over a
// hovered build button, and the weather badge; and the tidying when the game
// view is left.

#include <string>
#include <string_view>

#include "hud/hud_layout.hpp"
#include "kit/ui/hud_types.hpp"
#include "world/camera/orbit_cam_types.hpp"
#include "world/weather/weather_types.hpp"
#include "world/weather/wind.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/system.hpp"
#include "quarn/engine/time.hpp"
#include "quarn/engine/transform.hpp"
#include "quarn/engine/ui/interaction.hpp"
#include "quarn/engine/ui/text.hpp"
#include "quarn/engine/ui/visuals.hpp"

namespace quarn::plugins::hud {

// Opaque until the last half second before `until`, then linear to 0.
float toast_alpha(float until, float now);
void update_toast(engine::Res<engine::Time> time, engine::Res<Toast> toast,
                  engine::Query<engine::Mut<engine::ui::Text>, engine::Mut<engine::ui::ImageNode>, engine::With<ToastText>>
                      node);

// One frame of the glide: progress moved toward the target, frame-rate independent.
float slide_step(float progress, bool open, float dt);
// The node's bottom offset at `progress` (90 px below rest when closed).
float slide_bottom(float rest_bottom, float progress);
void animate_slide(engine::Res<engine::Time> time,
                   engine::Query<engine::Mut<SlidePanel>, engine::Mut<engine::ui::Node>, engine::Mut<engine::Visibility>>
                       panels);

// "Cost · 30 Wood   20 Stone", or "Built instantly" for an empty cost.
std::string build_cost_text(std::uint8_t kind);
void update_build_tooltip(engine::Query<engine::ui::Interaction, HudButton> buttons,
                          engine::Query<engine::Mut<engine::ui::Node>, engine::With<TooltipRoot>> root,
                          engine::Query<engine::Mut<engine::ui::Text>, engine::With<TooltipTitle>> title,
                          engine::Query<engine::Mut<engine::ui::Text>, engine::With<TooltipDesc>> desc,
                          engine::Query<engine::Mut<engine::ui::Text>, engine::With<TooltipCost>> cost);

struct WeatherBadge {
  std::string_view label;
  engine::ui::Color icon;
};
// The row of the storminess (NaN counts as 0, "Clear").
WeatherBadge weather_badge(float storminess);
// "wind 57 km/h · rain 0%": the strength of the wind the weather drives, in
// km/h (a storm over the windiest latitudes blows 80), and the rain share of the look.
std::string weather_sub_line(float storminess, float wind_strength);
void update_weather(std::optional<engine::Res<weather::Weather>> weather,
                    std::optional<engine::Res<weather::Wind>> wind,
                    engine::Query<engine::Mut<engine::ui::BackgroundColor>, engine::With<WeatherIcon>> icon,
                    engine::Query<engine::Mut<engine::ui::Text>, engine::With<WeatherLabel>> label,
                    engine::Query<engine::Mut<engine::ui::Text>, engine::With<WeatherSub>> sub);
// Shown on entering the game, when there is a weather to show.
void show_weather(std::optional<engine::Res<weather::Weather>> weather,
                  engine::Query<engine::Mut<engine::Visibility>, engine::With<WeatherRoot>> root);
void leave_ingame(engine::ResMut<SelectedBuilding> selected, engine::Query<engine::Mut<SlidePanel>> panels,
                  engine::Query<engine::Mut<engine::Visibility>, engine::With<WeatherRoot>> weather_root);

}  // namespace quarn::plugins::hud
