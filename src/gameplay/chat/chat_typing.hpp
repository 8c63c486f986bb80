#pragma once
// The chat card's typed line: the chat action opens it, it then holds the
// keyboard, Enter sends what was typed (a leading "/word" picks the channel
// or names a whisper's recipient) and keeps the line open for the next
// message; Escape, an empty Enter or another binding of the chat action close
// it. Mistakes are answered with system lines; nothing reaches the server
// without a session, and the typed text is then kept.

#include <optional>
#include <string>
#include <string_view>

#include "gameplay/chat/chat_types.hpp"
#include "input/config.hpp"
#include "input/input_state.hpp"
#include "net/bridge.hpp"
#include "settings/settings.hpp"
#include "settings/settings_writer.hpp"
#include "shared/console_types.hpp"
#include "shared/session.hpp"
#include "quarn/engine/input.hpp"
#include "quarn/engine/message.hpp"
#include "quarn/engine/system.hpp"
#include "quarn/engine/time.hpp"
#include "quarn/protocol/client_msg.hpp"

namespace quarn::plugins::chat {

inline constexpr std::string_view kNoRecipient = "a chi? usa /w <nome> <messaggio>";
inline constexpr std::string_view kUnknownCommand =
    "comando sconosciuto — /g mondo, /z vicinato, /gilda, /w <nome>, e la console è su \\";
inline constexpr std::string_view kNotConnected = "non connesso: messaggio non inviato";

// "Mondo", "Vicinato", "Gilda", "Sussurro"; empty for a system line.
std::string_view channel_label(std::uint8_t channel);
// What goes before a sender's name: "" on the world channel, else "[Label] ".
std::string channel_tag(std::uint8_t channel);
// The typed line's prefix: the channel's label, or "a {name}" for a whisper.
std::string typed_prefix(const ChatUi& ui);

// Appends the printable characters of `text` while `input` holds fewer than 400.
void append_typed(std::string& input, std::string_view text);

// Acts on one sent line (trimmed): may change the channel and recipient, add
// system lines, and returns the message for the server, if any.
std::optional<protocol::ClientMsg::Chat> enter_line(ChatUi& ui, std::string_view line, float now);

// Reads the text placed on the system clipboard (none without a desktop).
using ClipboardReader = std::optional<std::string> (*)();
struct Clipboard {
  ClipboardReader read = nullptr;
};
std::optional<std::string> desktop_clipboard();

void keyboard(engine::MessageReader<engine::KeyboardInput> keys, engine::ResMut<ChatUi> ui,
              engine::Res<net::NetBridge> bridge, engine::Res<engine::Time> time, engine::Res<input::Bindings> bindings,
              engine::Res<game::Session> session, std::optional<engine::Res<Clipboard>> clipboard);

// Settings changed by the card are saved at once, off the frame.
void save_settings(const net::Settings& settings, const std::optional<engine::Res<net::SettingsWriter>>& writer);

void open_hotkey(engine::Res<input::InputState> input, engine::ResMut<ChatUi> ui, engine::ResMut<net::Settings> settings,
                 std::optional<engine::Res<net::SettingsWriter>> writer, engine::Res<console::ConsoleState> console);

}  // namespace quarn::plugins::chat
