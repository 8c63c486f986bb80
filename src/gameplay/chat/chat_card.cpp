/*
 * Builds the chat card, keeps its look in step with the chat state and turns the pointer's actions
 * on it into changes of that state. ChatUi is shared by the systems: scrolling, the buttons and a
 * change between typing and closed set its `dirty` flag, which asks for new rows, and `rebuild`
 * clears it. `paint` changes what exists in place and re-clamps the card's position. Position,
 * collapse and hiding live in the settings and are saved when the user changes them. The closed
 * card shows bare text and lets the pointer through; only the open one can be used.
 */
#include "gameplay/chat/chat_card.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "gameplay/chat/chat_history.hpp"
#include "gameplay/chat/chat_typing.hpp"
#include "kit/ui/palette.hpp"
#include "quarn/core/saturate.hpp"

namespace quarn::plugins::chat {

namespace ui = engine::ui;
namespace palette = hud::palette;
using engine::ChildSpawner;
using engine::Entity;

namespace {

struct Rgb {
  float r, g, b;
};

// Light tones, as the closed card has no visible panel behind its text. An unlisted channel gets a
// neutral tone.
Rgb closed_rgb(std::uint8_t channel) {
  switch (channel) {
    case kGlobalChannel: return {0.93f, 0.90f, 0.82f};
    case kZoneChannel: return {0.55f, 0.85f, 0.55f};
    case kGuildChannel: return {0.98f, 0.78f, 0.32f};
    case kWhisperChannel: return {0.85f, 0.62f, 0.98f};
    default: return {0.72f, 0.68f, 0.60f};
  }
}

// Darker tones of the same channels, to be read on the panel that shows while typing.
Rgb open_rgb(std::uint8_t channel) {
  switch (channel) {
    case kGlobalChannel: return {0.24f, 0.16f, 0.09f};
    case kZoneChannel: return {0.13f, 0.36f, 0.15f};
    case kGuildChannel: return {0.55f, 0.35f, 0.03f};
    case kWhisperChannel: return {0.42f, 0.18f, 0.55f};
    default: return {0.44f, 0.35f, 0.25f};
  }
}

ui::Color rgba(Rgb c, float a) { return ui::Color::srgba(c.r, c.g, c.b, a); }

// Opacity rises from the top row to the newest one: the last row, k = kShownLines - 1, gets 0.4 +
// 0.6 = 1.
float row_base(std::size_t k) { return 0.4f + 0.6f * static_cast<float>(k + 1) / static_cast<float>(kShownLines); }

// Gives no value for lengths in other units, so callers cannot mistake a percentage for pixels.
std::optional<float> px_of(const ui::Val& v) {
  if (v.unit != ui::Val::Unit::Px) return std::nullopt;
  return v.value;
}

// Each coordinate that is not finite falls back to its own default. The window's size is not known
// here, so fitting the card into it is left to `paint`.
glm::vec2 settings_position(const net::ChatConfig& chat) {
  const net::ChatConfig d;
  return {std::isfinite(chat.x) ? chat.x : d.x, std::isfinite(chat.y) ? chat.y : d.y};
}

// A header chip: the skin, a 11-px label.
void spawn_chip(ChildSpawner& header, const hud::Skins& skins, std::string label, ui::Color colour, auto marker) {
  ui::Node n;
  n.padding = {ui::px(5), ui::px(5), ui::px(1), ui::px(1)};
  // The marker is what `buttons` later reads to learn which chip was pressed.
  header.spawn(n, ui::Button{}, std::move(marker), skins.button_image()).with_children([&](ChildSpawner& c) {
    c.spawn(ui::Node{}, ui::Text{std::move(label), 11.0f, colour});
  });
}

void set_pass_through(engine::Commands& commands, Entity e, bool on) {
  if (on) {
    commands.entity(e).insert(ui::PassThrough{});
  } else {
    commands.entity(e).remove<ui::PassThrough>();
  }
}

}  // namespace

ui::Color line_colour(std::uint8_t channel, bool typing, std::size_t k, float age) {
  if (typing) return rgba(open_rgb(channel), 1.0f);
  // A line stays for 12 seconds and then fades over 4: at age 14 the fade is 2 * 0.25 = 0.5, at 16
  // it is 1 and the line is invisible. Typing skips this, so old lines come back.
  const float fade = core::clamp_finite((age - 12.0f) * 0.25f, 0.0f, 1.0f);
  return rgba(closed_rgb(channel), row_base(k) * (1.0f - fade));
}

// For row texts whose index lies past the lines shown now. These do not fade, as there is no line
// to take an age from.
ui::Color empty_row_colour(bool typing, std::size_t k) {
  return typing ? ui::Color::srgba(0.44f, 0.35f, 0.25f, 1.0f) : ui::Color::srgba(0.72f, 0.68f, 0.60f, row_base(k));
}

std::string_view caret(float now) {
  // Changes every half second: at 0.3 s the floor of 0.6 is 0 and the mark shows, at 0.7 s the
  // floor of 1.4 is 1 and a space takes its place.
  return static_cast<std::int64_t>(std::floor(now * 2.0f)) % 2 == 0 ? "\xE2\x96\x8C" : " ";
}

// `at` is the offset from the window's left and bottom edges. Across, at least kHeaderGrip stays
// inside; upwards, the whole height counts, so that the header at the card's top stays in reach:
// with a window 800 high and a card of 200, bottom goes up to 600. In a window smaller than the
// card the limits become 0 instead of negative.
glm::vec2 clamp_card(glm::vec2 at, glm::vec2 window, float card_height) {
  const net::ChatConfig d;
  const float x = std::isfinite(at.x) ? at.x : d.x;
  const float y = std::isfinite(at.y) ? at.y : d.y;
  const float h = std::isfinite(card_height) ? std::max(card_height, kHeaderGrip) : kHeaderGrip;
  const float max_x = std::max(window.x - kHeaderGrip, 0.0f);
  const float max_y = std::max(window.y - h, 0.0f);
  return {core::clamp_finite(x, 0.0f, max_x), core::clamp_finite(y, 0.0f, max_y)};
}

UiWindow ui_window(const engine::Window& window, float ui_scale) {
  // Both scales divide the physical size: 1920 x 1080 at a combined 1.5 becomes 1280 x 720. A UI
  // scale that is zero, negative or not finite counts as 1.
  const float s = window.scale_factor() * (std::isfinite(ui_scale) && ui_scale > 0.0f ? ui_scale : 1.0f);
  UiWindow out;
  const glm::vec2 physical(static_cast<float>(window.resolution.physical_width),
                           static_cast<float>(window.resolution.physical_height));
  out.size = physical / s;
  // A cursor outside the window is reported as none, so hover and drag code need no bounds test of
  // their own.
  if (const auto& p = window.physical_cursor_position;
      p && p->x >= 0.0f && p->y >= 0.0f && p->x < physical.x && p->y < physical.y) {
    out.pointer = *p / s;
  }
  return out;
}

std::optional<UiWindow> CardWindow::get() {
  const engine::Window* w = windows.first();
  if (!w) return std::nullopt;
  return ui_window(*w, scale ? (*scale)->value : 1.0f);
}

void setup(engine::Commands commands, engine::Res<hud::Skins> skins, engine::Res<net::Settings> settings,
           std::optional<engine::ResMut<engine::AssetServer>> assets) {
  // Without an asset server the card still works, but the sound resource is not inserted.
  if (assets) commands.insert_resource(ChatSfx{(*assets)->load<engine::audio::AudioSource>(std::string(kChatSound))});
  const glm::vec2 at = settings_position(settings->chat);
  ui::Node root;
  root.position_type = ui::PositionType::Absolute;
  root.left = ui::px(at.x);
  // The card hangs from its bottom edge, so it grows upwards. This is why dragging has to turn the
  // pointer's y round.
  root.bottom = ui::px(at.y);
  root.width = ui::px(460);
  root.padding = ui::UiRect::axes(ui::px(11.5f), ui::px(10));
  root.flex_direction = ui::FlexDirection::Column;
  // Starts hidden and out of the pointer's way, until `show` or `paint` has looked at the
  // settings.
  commands.spawn(root, ChatRoot{}, skins->panel_image(), engine::Visibility::Hidden, ui::PassThrough{})
      .with_children([&](ChildSpawner& card) {
        ui::Node header;
        header.align_items = ui::AlignItems::Center;
        header.column_gap = ui::px(4);
        header.margin = ui::UiRect::only_bottom(ui::px(3));
        header.display = ui::Display::None;
        card.spawn(header, ChatHeader{}, ui::Interaction::None).with_children([&](ChildSpawner& h) {
          h.spawn(ui::Node{}, ui::Text{"Chat", 11.0f, palette::faded_ink()});
          // Whispers have no chip because they need a target; that channel is entered by pressing
          // a sender's name.
          for (std::uint8_t c : {kGlobalChannel, kZoneChannel, kGuildChannel}) {
            spawn_chip(h, *skins, std::string(channel_label(c)), rgba(open_rgb(c), 1.0f), ChannelChip{c});
          }
          spawn_chip(h, *skins, "Rubrica", palette::faded_ink(), SocialBtn{});
          spawn_chip(h, *skins, "—", palette::faded_ink(), CollapseBtn{});
          spawn_chip(h, *skins, "✕", palette::faded_ink(), HideBtn{});
        });
        ui::Node log;
        log.flex_direction = ui::FlexDirection::Column;
        log.row_gap = ui::px(1);
        log.min_height = ui::px(150);
        log.overflow = ui::Overflow::clip();
        card.spawn(log, ChatLog{}, ui::Interaction::None, ui::PassThrough{});
        ui::Node row;
        row.column_gap = ui::px(4);
        row.margin = ui::UiRect::only_top(ui::px(3));
        row.display = ui::Display::None;
        card.spawn(row, ChatInputRow{}, engine::Visibility::Hidden).with_children([](ChildSpawner& r) {
          r.spawn(ui::Node{}, ChatInputText{}, ui::Text{"", 12.0f, palette::ink()});
        });
      });
}

void show(engine::Res<net::Settings> settings,
          engine::Query<engine::Mut<engine::Visibility>, engine::Mut<ui::Node>, engine::With<ChatRoot>> root) {
  for (auto [vis, node] : root) {
    // Written only on a difference, so an unchanged card does not count as modified.
    vis.set_if_neq(settings->chat.hidden ? engine::Visibility::Hidden : engine::Visibility::Inherited);
  }
}

void hide(engine::ResMut<ChatUi> ui, engine::Query<engine::Mut<engine::Visibility>, engine::With<ChatRoot>> root) {
  // Leaving also ends typing, so the card does not come back with an open input line. The flag is
  // read first, to touch ChatUi only when there is something to end.
  if (ui.read().typing) ui->typing = false;
  for (auto vis : root) vis.set_if_neq(engine::Visibility::Hidden);
}

void paint(engine::ResMut<ChatUi> ui, engine::Res<net::Settings> settings, engine::Res<engine::Time> time,
           CardWindow window,
           engine::Query<Entity, engine::Mut<engine::Visibility>, engine::Mut<ui::ImageNode>, engine::Mut<ui::Node>,
                         ui::ComputedNode, engine::With<ChatRoot>>
               root,
           engine::Query<Entity, engine::Mut<ui::Node>, engine::With<ChatHeader>> header,
           engine::Query<Entity, engine::With<ChatLog>> log,
           engine::Query<engine::Mut<engine::Visibility>, engine::Mut<ui::Node>, engine::With<ChatInputRow>,
                         engine::Without<ChatRoot>, engine::Without<ChatHeader>>
               input_row,
           engine::Query<engine::Mut<ui::Text>, engine::With<ChatInputText>> input_text,
           engine::Query<LineIdx, engine::Mut<ui::Text>> texts, engine::Commands commands,
           engine::Local<std::optional<bool>> open_seen) {
  auto r = root.single();
  if (!r) return;
  auto& [root_entity, vis, image, node, computed] = *r;
  // The rest is skipped for a hidden card. `hide` in the buttons only changes this setting, and
  // the card goes away here.
  if (settings->chat.hidden) {
    vis.set_if_neq(engine::Visibility::Hidden);
    return;
  }
  vis.set_if_neq(engine::Visibility::Inherited);
  const ChatUi& chat = ui.read();
  const bool typing = chat.typing;
  const float now = time->elapsed_secs();
  // Alpha 0 removes the panel's picture behind the closed card while its texts stay visible.
  const ui::Color tint = ui::Color::white().with_alpha(typing ? 1.0f : 0.0f);
  if (image.read().tint != tint) image->tint = tint;
  const ui::Display shown = typing ? ui::Display::Flex : ui::Display::None;
  if (auto h = header.single()) {
    auto& [e, n] = *h;
    if (n.read().display != shown) n->display = shown;
  }
  if (auto row = input_row.single()) {
    auto& [row_vis, n] = *row;
    row_vis.set_if_neq(typing ? engine::Visibility::Inherited : engine::Visibility::Hidden);
    if (n.read().display != shown) n->display = shown;
  }
  if (auto t = input_text.single()) {
    // The blinking caret is part of the text, so the string is built on each run but stored only
    // when it differs.
    std::string value = fmt::format("[{}] {}{}", typed_prefix(chat), chat.input, caret(now));
    if (t->read().value != value) (*t)->value = std::move(value);
  }
  const auto [first, end] = shown_range(chat);
  for (auto [idx, text] : texts) {
    const std::size_t k = idx.index;
    ui::Color c;
    // The index is a row's place within the shown range, not within the history. Texts from an
    // earlier rebuild may point past the current end, hence the test.
    if (first + k < end) {
      const ChatLine& line = chat.lines[first + k];
      c = line_colour(line.channel, typing, k, now - line.time);
    } else {
      c = empty_row_colour(typing, k);
    }
    if (text.read().color != c) text->color = c;
  }
  // Closed, the card is no obstacle for the pointer: its rows are rebuilt
  // pass-through as well.
  if (*open_seen != typing) {
    *open_seen = typing;
    // `open_seen` starts empty, so the first run also enters here and brings the pass-through
    // marks into line with the state.
    set_pass_through(commands, root_entity, !typing);
    if (auto l = log.single()) set_pass_through(commands, *l, !typing);
    ui->dirty = true;
  }
  // Checked on each run, so the card follows when the window shrinks. Only the node is moved; the
  // position in the settings stays as the user left it.
  if (auto w = window.get()) {
    const auto left = px_of(node.read().left), bottom = px_of(node.read().bottom);
    if (left && bottom) {
      const float height = computed.logical_size().y;
      const glm::vec2 at = clamp_card({*left, *bottom}, w->size, height);
      if (at.x != *left) node->left = ui::px(at.x);
      if (at.y != *bottom) node->bottom = ui::px(at.y);
    }
  }
}

// Drops all rows and spawns them again from the shown range. It clears `dirty` but does not test
// it, so whoever schedules it decides when it is needed.
void rebuild(engine::ResMut<ChatUi> ui, engine::Res<net::Settings> settings,
             engine::Query<Entity, engine::Opt<engine::Children>, engine::With<ChatLog>> log, engine::Commands commands) {
  auto l = log.single();
  if (!l) return;
  auto [log_entity, children] = *l;
  // Cleared before the collapsed case returns, since an empty log is the finished result there and
  // must not ask for another rebuild.
  ui->dirty = false;
  if (children) {
    for (Entity c : children->entities) commands.entity(c).despawn_recursive();
  }
  if (settings->chat.collapsed) return;
  const ChatUi& chat = ui.read();
  const bool closed = !chat.typing;
  const auto [first, end] = shown_range(chat);
  commands.entity(log_entity).with_children([&](ChildSpawner& rows) {
    for (std::size_t i = first; i < end; ++i) {
      const ChatLine& line = chat.lines[i];
      const std::size_t k = i - first;
      // Full opacity is only a starting value; `paint` finds the text by its LineIdx and applies
      // the row's opacity and the fade.
      const ui::Color colour = closed ? rgba(closed_rgb(line.channel), 1.0f) : rgba(open_rgb(line.channel), 1.0f);
      ui::Node row;
      row.column_gap = ui::px(4);
      auto r = rows.spawn(row);
      // The row, the name button and the texts are each marked, since one unmarked node could
      // still catch the pointer over the closed card.
      if (closed) r.insert(ui::PassThrough{});
      r.with_children([&](ChildSpawner& parts) {
        // Lines without a sender have no button, so there is nobody to reply to.
        if (line.from_name) {
          auto name = parts.spawn(ui::Node{}, ui::Button{}, ReplyTo{*line.from_name});
          if (closed) name.insert(ui::PassThrough{});
          name.with_children([&](ChildSpawner& b) {
            // The name and the message carry the same index, which makes them take one colour and
            // fade together.
            auto t = b.spawn(ui::Node{}, LineIdx{k},
                             ui::Text{fmt::format("{}{}:", channel_tag(line.channel), *line.from_name), 12.0f, colour});
            if (closed) t.insert(ui::PassThrough{});
          });
        }
        ui::Node body;
        body.flex_shrink = 1.0f;
        auto t = parts.spawn(body, LineIdx{k}, ui::Text{line.text, 12.0f, colour});
        if (closed) t.insert(ui::PassThrough{});
      });
    }
  });
}

void hover_and_scroll(engine::MessageReader<engine::MouseWheel> wheel, engine::ResMut<ChatUi> ui,
                      engine::Query<ui::Interaction, engine::With<ChatLog>> log) {
  bool over = false;
  for (ui::Interaction i : log) over = over || i != ui::Interaction::None;
  if (!over) {
    // Wheel events that came while the pointer was elsewhere are thrown away, or they would all
    // scroll the log on the next hover.
    wheel.clear();
    return;
  }
  double lines = 0.0;
  for (const engine::MouseWheel& m : wheel.read()) {
    // Fifteen pixels count as one line, so 30 pixels from a touchpad equal two wheel steps.
    lines += m.unit == engine::MouseScrollUnit::Line ? m.y : m.y / 15.0;
  }
  if (lines == 0.0) return;
  const auto max = static_cast<double>(max_scroll(ui.read().lines.size()));
  const double v = core::clamp_finite(static_cast<double>(ui.read().scroll) + lines, 0.0, max);
  // The position is kept in whole lines: 3 plus 1.4 becomes 4. If that leaves it unchanged, no
  // rebuild is asked for.
  const auto scroll = static_cast<std::uint64_t>(v);
  if (scroll == ui.read().scroll) return;
  ui->scroll = scroll;
  ui->dirty = true;
}

// A drag begins with a press on the header, which stores where the card was gripped; while the
// grip is set the card follows the pointer, and the release ends it. Only then is the position
// saved, so moving does not write the settings each frame.
void drag_card(engine::Res<engine::ButtonInput<engine::MouseButton>> mouse, engine::ResMut<ChatUi> ui,
               engine::ResMut<net::Settings> settings, std::optional<engine::Res<net::SettingsWriter>> writer,
               CardWindow window, engine::Query<ui::Interaction, engine::With<ChatHeader>> header,
               engine::Query<engine::Mut<ui::Node>, ui::ComputedNode, engine::With<ChatRoot>> root) {
  auto r = root.single();
  if (!r) return;
  auto& [node, computed] = *r;
  const bool held = mouse->pressed(engine::MouseButton::Left);
  // A release ends a drag wherever the pointer is (outside the window too),
  // and a drag whose button is no longer held ends as well.
  if (mouse->just_released(engine::MouseButton::Left) || (ui.read().drag_grab && !held)) {
    // A release without a grip is an ordinary click and must not save anything.
    if (!ui.read().drag_grab) return;
    ui->drag_grab.reset();
    const auto left = px_of(node.read().left), bottom = px_of(node.read().bottom);
    if (left && bottom) {
      settings->chat.x = *left;
      settings->chat.y = *bottom;
      save_settings(*settings, writer);
    }
    return;
  }
  const auto w = window.get();
  // While the pointer is outside the window the card stands still but the grip is kept, so the
  // drag goes on when it returns.
  if (!w || !w->pointer) return;
  const glm::vec2 p = *w->pointer;
  const float height = computed.logical_size().y;
  if (const auto grab = ui.read().drag_grab) {
    // The pointer's y counts from the top and the card's from the bottom. In a window 720 high,
    // gripping at y 500 with bottom 200 stores 20; moving to y 450 gives 720 - 450 - 20 = 250, so
    // the card rises by 50.
    const glm::vec2 at = clamp_card({p.x - grab->x, w->size.y - p.y - grab->y}, w->size, height);
    if (px_of(node.read().left) != at.x) node->left = ui::px(at.x);
    if (px_of(node.read().bottom) != at.y) node->bottom = ui::px(at.y);
    return;
  }
  if (!mouse->just_pressed(engine::MouseButton::Left)) return;
  bool on_header = false;
  for (ui::Interaction i : header) on_header = on_header || i != ui::Interaction::None;
  const auto left = px_of(node.read().left), bottom = px_of(node.read().bottom);
  if (on_header && left && bottom) ui->drag_grab = glm::vec2(p.x - *left, w->size.y - p.y - *bottom);
}

// The query yields only interactions that changed, so holding a button down does not repeat its
// action. The optional markers tell which button it is.
void buttons(engine::Query<ui::Interaction, engine::Opt<ChannelChip>, engine::Opt<ReplyTo>, engine::Has<CollapseBtn>,
                           engine::Has<HideBtn>, engine::Has<SocialBtn>, engine::Changed<ui::Interaction>>
                 pressed,
             engine::ResMut<ChatUi> ui, CardTargets targets) {
  for (auto [interaction, chip, reply, collapse, hide_btn, social_btn] : pressed) {
    if (interaction != ui::Interaction::Pressed) continue;
    // The typed line never opens while the console holds the keyboard.
    const bool console_open = targets.console->open;
    if (chip && !console_open) {
      ui->channel = chip->channel;
      // A channel chip ends any whisper, so the next line cannot go to the old target.
      ui->whisper_target.reset();
      ui->typing = true;
      ui->dirty = true;
    } else if (reply && !console_open) {
      ui->whisper_target = reply->name;
      ui->channel = kWhisperChannel;
      ui->typing = true;
      ui->dirty = true;
    } else if (collapse) {
      targets.settings->chat.collapsed = !targets.settings.read().chat.collapsed;
      save_settings(*targets.settings, targets.writer);
      ui->dirty = true;
    } else if (hide_btn) {
      targets.settings->chat.hidden = true;
      save_settings(*targets.settings, targets.writer);
      ui->typing = false;
    } else if (social_btn) {
      const bool was_open = targets.social.read().open;
      targets.social->open = !was_open;
      // The player list is requested on opening only; closing the panel sends nothing.
      if (!was_open) net::send_to_server(*targets.bridge, protocol::ClientMsg::RequestPlayerDirectory{});
    }
  }
}

}  // namespace quarn::plugins::chat
