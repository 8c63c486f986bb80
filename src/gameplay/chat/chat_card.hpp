#pragma once
// The chat card near the bottom left of the game view. Closed, it is
// see-through: only the ten shown lines float over the world, fading out
// after 12 s, and the pointer passes through it to the world. Open (while the
// typed line holds the keyboard) it is a paper card with a header (channel
// chips, the directory, collapse and hide), the history in dark ink and the
// typed line with a blinking caret. It is dragged by its header, scrolled by
// the wheel over its lines, collapsed and hidden; position and flags live in
// the saved settings. Whatever is loaded or dragged, 40 px of the header stay
// inside the window.

#include <optional>
#include <string>

#include <glm/vec2.hpp>

#include "gameplay/chat/chat_types.hpp"
#include "gameplay/chat/social/social_types.hpp"
#include "kit/ui/skins.hpp"
#include "net/bridge.hpp"
#include "settings/settings.hpp"
#include "settings/settings_writer.hpp"
#include "shared/console_types.hpp"
#include "quarn/engine/asset.hpp"
#include "quarn/engine/hierarchy.hpp"
#include "quarn/engine/input.hpp"
#include "quarn/engine/message.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/system.hpp"
#include "quarn/engine/time.hpp"
#include "quarn/engine/transform.hpp"
#include "quarn/engine/ui/interaction.hpp"
#include "quarn/engine/ui/node.hpp"
#include "quarn/engine/ui/text.hpp"
#include "quarn/engine/window.hpp"

namespace quarn::plugins::chat {

struct ChatRoot {};
struct ChatHeader {};
struct ChatLog {};
struct ChatInputRow {};
struct ChatInputText {};
struct CollapseBtn {};
struct HideBtn {};
struct SocialBtn {};
struct ChannelChip {
  std::uint8_t channel = kGlobalChannel;
};
// A sender's name: pressing it starts a whisper to them.
struct ReplyTo {
  std::string name;
};
// The row's position among the shown lines, 0 the oldest.
struct LineIdx {
  std::size_t index = 0;
};

inline constexpr std::string_view kChatSound = "sounds/ui/chat.mp3";
// How much of the header stays inside the window, UI px.
inline constexpr float kHeaderGrip = 40.0f;

// A line's colour on the open card, or (closed) faded by age and position.
engine::ui::Color line_colour(std::uint8_t channel, bool typing, std::size_t k, float age);
// The colour of a row without a line (fewer lines than rows).
engine::ui::Color empty_row_colour(bool typing, std::size_t k);
// "▌" in the first half of each second, a space in the second.
std::string_view caret(float now);

// The card's left and bottom edges kept on screen: left within
// [0, width − 40], bottom within [0, height − card height]; a non-finite
// position falls back to the default (16, 140).
glm::vec2 clamp_card(glm::vec2 left_bottom, glm::vec2 window, float card_height);
// The window's size in UI px (physical ÷ window scale ÷ UiScale) and the
// pointer in UI px when it is inside the window.
struct UiWindow {
  glm::vec2 size{0.0f};
  std::optional<glm::vec2> pointer;
};
UiWindow ui_window(const engine::Window& window, float ui_scale);

void setup(engine::Commands commands, engine::Res<hud::Skins> skins, engine::Res<net::Settings> settings,
           std::optional<engine::ResMut<engine::AssetServer>> assets);
void show(engine::Res<net::Settings> settings,
          engine::Query<engine::Mut<engine::Visibility>, engine::Mut<engine::ui::Node>, engine::With<ChatRoot>> root);
void hide(engine::ResMut<ChatUi> ui, engine::Query<engine::Mut<engine::Visibility>, engine::With<ChatRoot>> root);

// The window and UI scale as the card's systems need them.
struct CardWindow {
  engine::Query<engine::Window, engine::With<engine::PrimaryWindow>> windows;
  std::optional<engine::Res<engine::ui::UiScale>> scale;
  std::optional<UiWindow> get();
};

void paint(engine::ResMut<ChatUi> ui, engine::Res<net::Settings> settings, engine::Res<engine::Time> time,
           CardWindow window,
           engine::Query<engine::Entity, engine::Mut<engine::Visibility>, engine::Mut<engine::ui::ImageNode>,
                         engine::Mut<engine::ui::Node>, engine::ui::ComputedNode, engine::With<ChatRoot>>
               root,
           engine::Query<engine::Entity, engine::Mut<engine::ui::Node>, engine::With<ChatHeader>> header,
           engine::Query<engine::Entity, engine::With<ChatLog>> log,
           engine::Query<engine::Mut<engine::Visibility>, engine::Mut<engine::ui::Node>, engine::With<ChatInputRow>,
                         engine::Without<ChatRoot>, engine::Without<ChatHeader>>
               input_row,
           engine::Query<engine::Mut<engine::ui::Text>, engine::With<ChatInputText>> input_text,
           engine::Query<LineIdx, engine::Mut<engine::ui::Text>> texts, engine::Commands commands,
           engine::Local<std::optional<bool>> open_seen);

void rebuild(engine::ResMut<ChatUi> ui, engine::Res<net::Settings> settings,
             engine::Query<engine::Entity, engine::Opt<engine::Children>, engine::With<ChatLog>> log,
             engine::Commands commands);

void hover_and_scroll(engine::MessageReader<engine::MouseWheel> wheel, engine::ResMut<ChatUi> ui,
                      engine::Query<engine::ui::Interaction, engine::With<ChatLog>> log);

void drag_card(engine::Res<engine::ButtonInput<engine::MouseButton>> mouse, engine::ResMut<ChatUi> ui,
               engine::ResMut<net::Settings> settings, std::optional<engine::Res<net::SettingsWriter>> writer,
               CardWindow window, engine::Query<engine::ui::Interaction, engine::With<ChatHeader>> header,
               engine::Query<engine::Mut<engine::ui::Node>, engine::ui::ComputedNode, engine::With<ChatRoot>> root);

// Where the card's buttons reach.
struct CardTargets {
  engine::ResMut<net::Settings> settings;
  std::optional<engine::Res<net::SettingsWriter>> writer;
  engine::ResMut<social::SocialUi> social;
  engine::Res<net::NetBridge> bridge;
  engine::Res<console::ConsoleState> console;
};

void buttons(engine::Query<engine::ui::Interaction, engine::Opt<ChannelChip>, engine::Opt<ReplyTo>,
                           engine::Has<CollapseBtn>, engine::Has<HideBtn>, engine::Has<SocialBtn>,
                           engine::Changed<engine::ui::Interaction>>
                 pressed,
             engine::ResMut<ChatUi> ui, CardTargets targets);

}  // namespace quarn::plugins::chat

namespace quarn::engine {
template <>
struct SystemParam<plugins::chat::CardWindow>
    : ParamBundle<plugins::chat::CardWindow, Query<Window, With<PrimaryWindow>>, std::optional<Res<ui::UiScale>>> {};
template <>
struct SystemParam<plugins::chat::CardTargets>
    : ParamBundle<plugins::chat::CardTargets, ResMut<net::Settings>, std::optional<Res<net::SettingsWriter>>,
                  ResMut<plugins::chat::social::SocialUi>, Res<net::NetBridge>, Res<plugins::console::ConsoleState>> {};
}  // namespace quarn::engine
