/*
 * Builds the clock panel once as a tree of date text, time text and round dial, then keeps it
 * current from the game time and the camera's position. setup_clock_hud puts a marker on each part
 * that changes and update_clock_hud finds the parts by those markers, so the two share no handles.
 * The dial's numbers come from clock_dial as pixels inside the face. Values are compared before
 * they are written, so an unchanged part is left alone.
 */
#include "world/clock/clock_hud.hpp"

#include "kit/ui/skins.hpp"
#include "world/camera/orbit_cam_types.hpp"
#include "world/clock/calendar.hpp"
#include "world/clock/clock_types.hpp"
#include "quarn/engine/commands.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/ui/text.hpp"
#include "quarn/engine/ui/visuals.hpp"

namespace quarn::plugins::clock {

namespace ui = engine::ui;

namespace {

// An edge or size that is to follow from the others is passed as kAuto: left and right both 0 with
// an automatic width stretch the node across its parent.
ui::Node absolute(ui::Val left, ui::Val right, ui::Val top, ui::Val bottom, ui::Val width, ui::Val height) {
  ui::Node n;
  n.position_type = ui::PositionType::Absolute;
  n.left = left;
  n.right = right;
  n.top = top;
  n.bottom = bottom;
  n.width = width;
  n.height = height;
  return n;
}

ui::Color srgb(const glm::vec4& c) { return ui::Color::srgba(c.r, c.g, c.b, c.a); }

const glm::vec4 kPipDay{1.0f, 0.85f, 0.35f, 1.0f};
const glm::vec4 kPipNight{0.82f, 0.86f, 0.95f, 1.0f};

}  // namespace

void setup_clock_hud(engine::Commands commands, std::optional<engine::Res<hud::Skins>> skins) {
  // Only the right and top edges are pinned, so longer texts widen the panel to the left.
  ui::Node panel = absolute(ui::kAuto, ui::px(12), ui::px(10), ui::kAuto, ui::kAuto, ui::kAuto);
  panel.padding = ui::UiRect::axes(ui::px(11.5f), ui::px(10));
  panel.flex_direction = ui::FlexDirection::Row;
  panel.align_items = ui::AlignItems::Center;
  panel.column_gap = ui::px(10);
  ui::Node face;
  // clock_dial counts on this 56: its face centre is 28 and the band's height is 56 minus the
  // horizon. A new size has to be carried over there.
  face.width = ui::px(56);
  face.height = ui::px(56);
  face.border = ui::UiRect::all(ui::px(1.5f));
  face.flex_shrink = 0.0f;  // a disc, whatever the texts need
  auto root = commands.spawn(panel, ClockHudRoot{});
  // Without the skins the panel is still built, just with no image behind it.
  if (skins) root.insert((*skins)->panel_image());
  root.with_children([&](engine::ChildSpawner& p) {
    p.spawn(ui::Node{}, ui::Text{"", 13.0f, ui::Color::srgba(0.24f, 0.16f, 0.09f, 1.0f)}, ClockDateText{});
    p.spawn(ui::Node{}, ui::Text{"", 12.0f, ui::Color::srgba(0.34f, 0.25f, 0.16f, 0.95f)}, ClockTimeText{});
    p.spawn(face, ui::BorderRadius::all(ui::percent(50)),
            ui::BackgroundColor{ui::Color::srgba(0.12f, 0.18f, 0.32f, 0.95f)},
            ui::BorderColor{ui::Color::srgba(0.42f, 0.30f, 0.18f, 0.85f)}, ClockFace{})
        .with_children([&](engine::ChildSpawner& f) {
          ui::BorderRadius band_radius;
          // Half the face's width, so the band's lower corners follow the disc while its top edge
          // stays straight as the horizon.
          band_radius.bottom_left = ui::px(28);
          band_radius.bottom_right = ui::px(28);
          // Hung from the bottom edge: a new height moves the top edge, which meets the horizon
          // line because the band's height and the line's top add up to 56.
          f.spawn(absolute(ui::px(0), ui::px(0), ui::kAuto, ui::px(0), ui::kAuto, ui::px(28)), band_radius,
                  ui::BackgroundColor{ui::Color::srgba(0.02f, 0.03f, 0.06f, 0.85f)}, ClockNightBand{});
          f.spawn(absolute(ui::px(0), ui::px(0), ui::px(28), ui::kAuto, ui::kAuto, ui::px(1)),
                  ui::BackgroundColor{ui::Color::srgba(1.0f, 0.97f, 0.88f, 0.55f)}, ClockHorizon{});
          // Corner 24, 4 with size 8 puts the centre at 28, 8, the noon place on the circle.
          f.spawn(absolute(ui::px(24), ui::kAuto, ui::px(4), ui::kAuto, ui::px(8), ui::px(8)),
                  ui::BorderRadius::all(ui::percent(50)), ui::BackgroundColor{srgb(kPipDay)}, ClockSunPip{});
        });
  });
}

void update_clock_hud(engine::World& w) {
  const double t = w.resource<GameClock>().time;
  const auto* cam = w.get_resource<camera::OrbitCam>();
  // With no camera the dial shows latitude and longitude 0, where day and night are equally long.
  const ClockDial dial = clock_dial(t, cam ? cam->lat : 0.0, cam ? cam->lon : 0.0);
  if (auto text = w.query<engine::Mut<ui::Text>, engine::With<ClockDateText>>().single()) {
    const std::string s = clock_date_text(t);
    if (text->read().value != s) (*text)->value = s;
  }
  if (auto text = w.query<engine::Mut<ui::Text>, engine::With<ClockTimeText>>().single()) {
    const std::string s = clock_time_text(t);
    if (text->read().value != s) (*text)->value = s;
  }
  if (auto bg = w.query<engine::Mut<ui::BackgroundColor>, engine::With<ClockFace>>().single()) {
    bg->set_if_neq(ui::BackgroundColor{srgb(dial.face)});
  }
  if (auto node = w.query<engine::Mut<ui::Node>, engine::With<ClockNightBand>>().single()) {
    if (node->read().height != ui::px(dial.night_band)) (*node)->height = ui::px(dial.night_band);
  }
  if (auto node = w.query<engine::Mut<ui::Node>, engine::With<ClockHorizon>>().single()) {
    if (node->read().top != ui::px(dial.horizon_top)) (*node)->top = ui::px(dial.horizon_top);
  }
  if (auto pip = w.query<engine::Mut<ui::Node>, engine::Mut<ui::BackgroundColor>, engine::With<ClockSunPip>>().single()) {
    auto& [node, bg] = *pip;
    if (node.read().left != ui::px(dial.pip_left) || node.read().top != ui::px(dial.pip_top)) {
      node->left = ui::px(dial.pip_left);
      node->top = ui::px(dial.pip_top);
    }
    // The pip goes on circling by night and turns from gold to pale.
    bg.set_if_neq(ui::BackgroundColor{srgb(dial.sun_up ? kPipDay : kPipNight)});
  }
}

}  // namespace quarn::plugins::clock
