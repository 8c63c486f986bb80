/*
 * Builds the panel's fixed frame once at startup, hidden, then keeps it in step with SocialUi, the
 * state that the systems here share. An update runs a chain: the hotkey, the list's rebuild if the
 * dirty flag is up, the presses, and last the visibility of the panel and of the return button. A
 * press changes state and leaves the list's entities alone; one that alters the list raises dirty,
 * and since rebuild comes before clicks, the new list is built on the following frame. Leaving the
 * game clears the open flags, and the next visibility pass hides both nodes.
 */
#include "gameplay/chat/social/social_plugin.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "kit/ui/palette.hpp"
#include "shared/app_state.hpp"
#include "shared/ui_modal.hpp"
#include "world/camera/orbit_cam_types.hpp"
#include "quarn/engine/ui/text.hpp"

namespace quarn::plugins::chat::social {

namespace ui = engine::ui;
namespace palette = hud::palette;
using engine::ChildSpawner;
using engine::Entity;

namespace {

// The home itself wins over the territory's centre. With neither there is nowhere to fly back to,
// and visibility keeps the return button hidden.
std::optional<protocol::Vec3d> home_of(const game::Session& s) {
  if (s.home) return s.home;
  if (s.territory) return s.territory->center;
  return std::nullopt;
}

// The first row of the page to build: a page start within the rows, else 0.
std::size_t page_start(const SocialUi& social) {
  // Rounds down to a multiple of the page size: first = 250 with 300 rows gives 200. A first left
  // over from a longer directory, say 200 with 80 rows now, falls back to 0, as it does for an
  // empty list.
  return social.first < social.rows.size() ? social.first - social.first % kDirectoryPage : 0;
}

// The step rides in PageBtn, where clicks reads it: negative goes back, otherwise on.
void spawn_page_button(ChildSpawner& list, std::string label, int step) {
  list.spawn(ui::Node{.padding = {ui::px(4), ui::px(4), ui::px(2), ui::px(2)}}, ui::Button{}, PageBtn{step})
      .with_children([&](ChildSpawner& b) { b.spawn(ui::Node{}, ui::Text{std::move(label), 11.0f, palette::faded_ink()}); });
}

// `k` is the row's index in the whole directory, not in the page. The identity goes along because
// clicks and rebuild match the unfolded player by it; an index could mean somebody else after a
// new directory arrives.
void spawn_player(ChildSpawner& list, const hud::Skins& skins, const protocol::PlayerDirectoryRow& row, std::size_t k) {
  ui::Node entry;
  entry.flex_direction = ui::FlexDirection::Column;
  entry.padding = {ui::px(4), ui::px(4), ui::px(2), ui::px(2)};
  list.spawn(entry, ui::Button{}, PlayerRow{k, row.identity}).with_children([&](ChildSpawner& e) {
    ui::Node name_row;
    name_row.column_gap = ui::px(6);
    name_row.align_items = ui::AlignItems::Center;
    e.spawn(name_row).with_children([&](ChildSpawner& n) {
      n.spawn(ui::Node{}, ui::Text{name_line(row), 12.5f, row.online ? palette::online_green() : palette::faded_ink()});
      ui::Node whisper;
      whisper.padding = {ui::px(6), ui::px(6), ui::px(1), ui::px(1)};
      // The label on the button itself: one entity less in every entry.
      n.spawn(whisper, ui::Button{}, WhisperBtn{row.name}, skins.button_image(),
              ui::Text{"scrivi", 10.5f, palette::amber()});
    });
    // The name's colour tells online from offline; this line dims only for players last seen more
    // than a year ago.
    const bool faded = row.last_seen == protocol::LastSeen::Older;
    e.spawn(ui::Node{}, ui::Text{info_line(row), 10.5f, faded ? palette::faded_ink() : palette::label_brown()});
  });
}

}  // namespace

std::string_view last_seen_label(protocol::LastSeen seen) {
  switch (seen) {
    case protocol::LastSeen::Online: return "online";
    case protocol::LastSeen::Day: return "ultime 24h";
    case protocol::LastSeen::Week: return "ultimi 7 giorni";
    case protocol::LastSeen::Fortnight: return "ultimi 14 giorni";
    case protocol::LastSeen::Month: return "ultimo mese";
    case protocol::LastSeen::Year: return "ultimo anno";
    case protocol::LastSeen::Older: return "più di un anno";
  }
  // Each enumerator returns above, so this answers a value outside them. With no default in the
  // switch, a compiler can warn when a new enumerator is left out.
  return "più di un anno";
}

std::string name_line(const protocol::PlayerDirectoryRow& row) {
  return fmt::format("{} {}", row.online ? "●" : "○", row.name);
}

// A guild "Lupi", two villages, 340 inhabitants, 3.4 years and LastSeen::Week, offline, read
// "‹Lupi›  2 villaggi · 340 abitanti · 3 anni · ultimi 7 giorni". The online flag wins over
// last_seen.
std::string info_line(const protocol::PlayerDirectoryRow& row) {
  const std::string guild = row.guild ? fmt::format("‹{}›  ", *row.guild) : std::string();
  // A NaN or infinite seniority is shown as 0 rather than as "nan" or "inf".
  const double years = std::isfinite(row.years) ? row.years : 0.0;
  return fmt::format("{}{} villaggi · {} abitanti · {:.0f} anni · {}", guild, row.villages.size(), row.inhabitants,
                     years, row.online ? std::string_view("online") : last_seen_label(row.last_seen));
}

// The leading spaces indent the village under its player, since both are siblings in the list.
std::string village_line(const protocol::VillageSummary& v) {
  return fmt::format("    {} {} · {} abitanti · liv. {}", v.capital ? "★" : "•", v.name, v.inhabitants, v.level);
}

// Nothing is written before camera_target has answered, and its pair holds latitude first. The
// result lets clicks raise away_from_home only for a flight that took place.
bool fly_to(camera::OrbitCam& cam, const protocol::Vec3d& at) {
  const auto target = camera::camera_target(at);
  if (!target) return false;
  cam.lat = target->first;
  cam.lon = target->second;
  cam.target_distance = kFlyToDistance;
  return true;
}

// Makes two separate roots, so the return button can be seen while the panel is closed. The list
// starts empty; rebuild fills it.
void setup(engine::Commands commands, engine::Res<hud::Skins> skins) {
  ui::Node root;
  root.position_type = ui::PositionType::Absolute;
  root.width = ui::percent(100);
  root.height = ui::percent(100);
  root.justify_content = ui::JustifyContent::Center;
  root.align_items = ui::AlignItems::Center;
  // The root spans the screen to centre the card; PassThrough keeps that large node from taking
  // the pointer around it.
  commands.spawn(root, SocialRoot{}, ui::PassThrough{}, engine::Visibility::Hidden)
      .with_children([&](ChildSpawner& r) {
        ui::Node card;
        card.flex_direction = ui::FlexDirection::Column;
        card.width = ui::px(360);
        card.max_height = ui::percent(70);
        card.padding = ui::UiRect::axes(ui::px(11.5f), ui::px(10));
        card.row_gap = ui::px(4);
        card.overflow = ui::Overflow::clip();
        r.spawn(card, skins->panel_image()).with_children([&](ChildSpawner& c) {
          ui::Node header;
          header.column_gap = ui::px(6);
          header.align_items = ui::AlignItems::Center;
          c.spawn(header).with_children([&](ChildSpawner& h) {
            ui::Node title;
            title.flex_grow = 1.0f;
            h.spawn(title, ui::Text{"Rubrica del server", 13.0f, palette::amber()});
            h.spawn(ui::Node{.padding = {ui::px(6), ui::px(6), ui::px(1), ui::px(1)}}, ui::Button{}, CloseBtn{},
                    skins->button_image())
                .with_children([](ChildSpawner& b) { b.spawn(ui::Node{}, ui::Text{"✕", 12.0f, palette::ink()}); });
          });
          // The list scrolls inside the card's 70 % (the wheel moves it).
          ui::Node list;
          list.flex_direction = ui::FlexDirection::Column;
          list.row_gap = ui::px(2);
          list.overflow = ui::Overflow::scroll_y();
          // Lets the list shrink below the height of its rows, so that it gives way to the card's
          // maximum height and scrolls.
          list.min_height = ui::px(0);
          c.spawn(list, SocialList{}, ui::ScrollPosition{});
        });
      });
  ui::Node home;
  home.position_type = ui::PositionType::Absolute;
  home.left = ui::percent(50);
  home.top = ui::px(90);
  // The left edge sits at mid-screen and is pulled back by 60, which centres a button about 120
  // wide.
  home.margin = ui::UiRect::only_left(ui::px(-60));
  home.padding = ui::UiRect::axes(ui::px(10), ui::px(4));
  // One entity carries both markers: visibility finds it by HomeBtnRoot, clicks by HomeBtn.
  commands.spawn(home, HomeBtnRoot{}, HomeBtn{}, ui::Button{}, skins->button_image(), engine::Visibility::Hidden)
      .with_children([](ChildSpawner& b) { b.spawn(ui::Node{}, ui::Text{"↩ Torna a casa", 12.0f, palette::ink()}); });
}

void toggle_hotkey(engine::Res<engine::ButtonInput<engine::KeyCode>> keys, engine::ResMut<SocialUi> social,
                   engine::Res<ChatUi> chat, engine::Res<console::ConsoleState> console,
                   engine::Res<net::NetBridge> bridge) {
  // O is also a letter, so it must not toggle the panel while the chat line or the console takes
  // the keys.
  if (!keys->just_pressed(engine::KeyCode::KeyO) || chat->typing || console->open) return;
  social->open = !social.read().open;
  // The rows at hand are built at once; the directory asked for below replaces them when it
  // arrives.
  social->dirty = true;
  if (social.read().open) net::send_to_server(*bridge, protocol::ClientMsg::RequestPlayerDirectory{});
}

void rebuild(engine::ResMut<SocialUi> social, engine::Res<hud::Skins> skins,
             engine::Query<Entity, engine::Opt<engine::Children>, engine::With<SocialList>> list,
             engine::Commands commands) {
  auto l = list.single();
  if (!l) return;
  auto [list_entity, children] = *l;
  // Cleared only after the list was found: without exactly one list the flag stays up and the
  // rebuild is tried again next frame.
  social->dirty = false;
  if (children) {
    for (Entity c : children->entities) commands.entity(c).despawn_recursive();
  }
  const SocialUi& s = social.read();
  commands.entity(list_entity).with_children([&](ChildSpawner& rows) {
    if (s.rows.empty()) {
      rows.spawn(ui::Node{}, ui::Text{std::string(kNobodyKnown), 11.0f, palette::faded_ink()});
      return;
    }
    // With 250 rows and first = 100 this builds "▲ 100 giocatori prima", rows 100 to 199 and "▼
    // altri 50 giocatori".
    const std::size_t first = page_start(s);
    const std::size_t end = std::min(first + kDirectoryPage, s.rows.size());
    if (first > 0) spawn_page_button(rows, fmt::format("▲ {} giocatori prima", first), -1);
    for (std::size_t k = first; k < end; ++k) {
      const protocol::PlayerDirectoryRow& row = s.rows[k];
      spawn_player(rows, *skins, row, k);
      if (s.selected != row.identity) continue;
      // Villages follow their player's entry directly and share the page's bound: of 130 villages,
      // 100 are built.
      for (std::size_t i = 0; i < row.villages.size() && i < kDirectoryPage; ++i) {
        const protocol::VillageSummary& v = row.villages[i];
        rows.spawn(ui::Node{.padding = {ui::px(4), ui::px(4), ui::px(1), ui::px(1)}}, ui::Button{}, VillageRow{v.at})
            .with_children([&](ChildSpawner& b) { b.spawn(ui::Node{}, ui::Text{village_line(v), 11.0f, palette::ink()}); });
      }
    }
    if (end < s.rows.size()) spawn_page_button(rows, fmt::format("▼ altri {} giocatori", s.rows.size() - end), 1);
  });
}

// One query serves all the panel's buttons, and the first marker that matches decides. The Changed
// filter with the Pressed check makes a press act once, not on each frame the button is held.
void clicks(engine::Query<ui::Interaction, engine::Opt<PlayerRow>, engine::Opt<VillageRow>, engine::Opt<WhisperBtn>,
                          engine::Has<HomeBtn>, engine::Has<CloseBtn>, engine::Opt<PageBtn>,
                          engine::Changed<ui::Interaction>>
                pressed,
            engine::ResMut<SocialUi> social, ClickTargets targets) {
  for (auto [interaction, player, village, whisper, home, close_btn, page] : pressed) {
    if (interaction != ui::Interaction::Pressed) continue;
    if (close_btn) {
      social->open = false;
    } else if (player) {
      // Pressing the unfolded player folds them; pressing another moves the selection, so at most
      // one identity is selected.
      if (social.read().selected == player->identity) {
        social->selected.reset();
      } else {
        social->selected = player->identity;
      }
      social->dirty = true;
    } else if (village) {
      if (fly_to(*targets.cam, village->at)) social->away_from_home = true;
    } else if (whisper) {
      // Not while the console holds the keyboard: both would read the keys.
      if (targets.console->open) continue;
      // Recipient and channel are set together: on the whisper channel without a recipient, a sent
      // line is answered with kNoRecipient.
      targets.chat->whisper_target = whisper->name;
      targets.chat->channel = kWhisperChannel;
      targets.chat->typing = true;
      targets.chat->dirty = true;
    } else if (home) {
      if (auto at = home_of(*targets.session)) fly_to(*targets.cam, *at);
      // Dropped even if no home is known, so the button goes away after the press in either case.
      social->away_from_home = false;
    } else if (page) {
      // Steps from the page actually built, not from a stale first. With 250 rows on page start
      // 200, going on changes nothing (300 is past the end) and going back gives 100.
      const std::size_t first = page_start(social.read());
      if (page->step < 0) {
        social->first = first >= kDirectoryPage ? first - kDirectoryPage : 0;
      } else if (first + kDirectoryPage < social.read().rows.size()) {
        social->first = first + kDirectoryPage;
      }
      social->dirty = true;
      // A new page starts at its top instead of at the old page's scroll offset.
      for (auto s : targets.scroll) s.set_if_neq(ui::ScrollPosition{});
    }
  }
}

void visibility(engine::Res<SocialUi> social, engine::Res<game::Session> session,
                engine::Query<engine::Mut<engine::Visibility>, engine::With<SocialRoot>> root,
                engine::Query<engine::Mut<engine::Visibility>, engine::With<HomeBtnRoot>> home) {
  for (auto v : root) v.set_if_neq(social->open ? engine::Visibility::Inherited : engine::Visibility::Hidden);
  // Independent of `open`: the way home stays on offer after the panel is closed.
  const bool back = social->away_from_home && home_of(*session).has_value();
  for (auto v : home) v.set_if_neq(back ? engine::Visibility::Inherited : engine::Visibility::Hidden);
}

// Rows, selection and page are kept; only the two flags that make something visible are dropped.
void close(engine::ResMut<SocialUi> social) {
  if (social.read().open) social->open = false;
  if (social.read().away_from_home) social->away_from_home = false;
}

void SocialPlugin::build(engine::App& app) const {
  app.init_resource<SocialUi>();
  app.add_systems(engine::Startup, setup);
  // The hotkey runs first so that opening the panel rebuilds the list in the same frame. The state
  // and modal conditions bind the hotkey alone: visibility has to run outside the game too, or
  // nothing would hide the panel after close.
  app.add_systems(engine::Update,
                  engine::chain(engine::systems(toggle_hotkey)
                                    .run_if(engine::in_state(game::AppState::InGame))
                                    .run_if(game::no_modal),
                                engine::systems(rebuild).run_if([](engine::Res<SocialUi> s) { return s->dirty; }),
                                clicks, visibility));
  app.add_systems(engine::OnExit(game::AppState::InGame), close);
}

}  // namespace quarn::plugins::chat::social
