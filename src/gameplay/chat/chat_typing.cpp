/*
 * Handles the typed line from key press to outgoing message. While the line is open, keyboard
 * edits the text, and Enter hands the trimmed line to enter_line, which settles channel and
 * recipient and returns a message, or nothing after a bare command or a mistake. Mistakes are
 * answered with system lines in the same history. open_hotkey opens the line, and keyboard closes
 * it again.
 */
#include "gameplay/chat/chat_typing.hpp"

#include <fmt/format.h>

#include "gameplay/chat/chat_history.hpp"
#include "gameplay/chat/chat_text.hpp"
#include "quarn/core/log.hpp"
#include "quarn/core/shown_text.hpp"
#include "quarn/engine/window.hpp"
#include "quarn/protocol/text.hpp"

namespace quarn::plugins::chat {

namespace {

using protocol::ChatChannel;

void system_line(ChatUi& ui, std::string_view text, float now) {
  push_line(ui, {std::string(text), std::nullopt, now, kSystemChannel});
}

// The first word of `s` (up to white space) and what follows the white space after it.
std::pair<std::string_view, std::string_view> first_word(std::string_view s) {
  std::size_t end = 0;
  while (end < s.size() && !protocol::white_space_at(s, end)) ++end;
  std::size_t rest = end;
  while (rest < s.size()) {
    const std::size_t ws = protocol::white_space_at(s, rest);
    if (!ws) break;
    rest += ws;
  }
  // An empty second part tells enter_line that there was only one word: "Anna  ciao" gives "Anna"
  // and "ciao", "ciao" alone gives "ciao" and nothing.
  return {s.substr(0, end), s.substr(rest)};
}

void pop_scalar(std::string& s) {
  while (!s.empty()) {
    const auto c = static_cast<unsigned char>(s.back());
    s.pop_back();
    // UTF-8 continuation bytes have the form 10xxxxxx, so bytes are dropped until a leading one
    // has gone. For "è" (C3 A8), A8 goes first, then C3, and the loop stops.
    if ((c & 0xC0) != 0x80) break;
  }
}

bool is_chat_key(const input::Bindings& bindings, engine::KeyCode code) {
  const auto* list = bindings.find(input::InputAction::Chat);
  // An unidentified key matches no binding, or one bound that way would react to every unknown
  // key.
  if (!list || code == engine::KeyCode::Unidentified) return false;
  for (const input::InputBinding& b : *list) {
    if (b.kind == input::InputBinding::Kind::Key && b.key == code) return true;
  }
  return false;
}

}  // namespace

std::string_view channel_label(std::uint8_t channel) {
  switch (channel) {
    case kGlobalChannel: return "Mondo";
    case kZoneChannel: return "Vicinato";
    case kGuildChannel: return "Gilda";
    case kWhisperChannel: return "Sussurro";
    default: return "";
  }
}

std::string channel_tag(std::uint8_t channel) {
  if (channel == kGlobalChannel || channel_label(channel).empty()) return {};
  return fmt::format("[{}] ", channel_label(channel));
}

std::string typed_prefix(const ChatUi& ui) {
  if (ui.channel == kWhisperChannel && ui.whisper_target) return fmt::format("a {}", *ui.whisper_target);
  return std::string(channel_label(ui.channel));
}

void append_typed(std::string& input, std::string_view text) {
  std::size_t count = core::scalar_count(input);
  for (std::size_t i = 0; i < text.size() && count < kMaxTypedChars;) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length of the whole character, so the cap counts characters and
    // never splits one: "è" starts with C3 and takes two bytes but counts once.
    std::size_t len = 1;
    if (c >= 0xF0) {
      len = 4;
    } else if (c >= 0xE0) {
      len = 3;
    } else if (c >= 0xC0) {
      len = 2;
    }
    // A character cut off at the end of the text must not read past it.
    len = std::min(len, text.size() - i);
    const std::string_view piece = text.substr(i, len);
    i += len;
    // C0 controls, DEL and the C1 controls (U+0080–U+009F, C2 80–C2 9F).
    const bool control = c < 0x20 || c == 0x7F ||
                         (c == 0xC2 && piece.size() == 2 && static_cast<unsigned char>(piece[1]) <= 0x9F);
    // Dropped controls use up none of the 400 characters.
    if (control) continue;
    input += piece;
    ++count;
  }
}

std::optional<protocol::ClientMsg::Chat> enter_line(ChatUi& ui, std::string_view line, float now) {
  using Chat = protocol::ClientMsg::Chat;
  if (!line.starts_with('/')) {
    if (ui.channel != kWhisperChannel) return Chat{static_cast<ChatChannel>(ui.channel), std::string(line), {}};
    if (ui.whisper_target) return Chat{ChatChannel::Whisper, std::string(line), ui.whisper_target};
    system_line(ui, kNoRecipient, now);
    return std::nullopt;
  }
  auto parsed = protocol::parse_chat_channel(line);
  if (!parsed) {
    system_line(ui, kUnknownCommand, now);
    return std::nullopt;
  }
  const auto& [channel, rest] = *parsed;
  const std::string_view text = protocol::trim_white(rest);
  if (channel != ChatChannel::Whisper) {
    ui.channel = static_cast<std::uint8_t>(channel);
    if (text.empty()) {
      // A channel command without text only switches channel and forgets the recipient; with text,
      // the recipient is kept.
      ui.whisper_target.reset();
      return std::nullopt;
    }
    return Chat{channel, std::string(text), {}};
  }
  if (text.empty()) return std::nullopt;
  const auto [word, after] = first_word(text);
  // A single word is taken as the message, not as a name, and goes to the current recipient. With
  // two or more, the first becomes the recipient: "Anna ciao a te" sends "ciao a te" to Anna.
  if (after.empty()) {
    if (!ui.whisper_target) {
      system_line(ui, kNoRecipient, now);
      return std::nullopt;
    }
    ui.channel = kWhisperChannel;
    return Chat{ChatChannel::Whisper, std::string(word), ui.whisper_target};
  }
  ui.whisper_target = std::string(word);
  ui.channel = kWhisperChannel;
  return Chat{ChatChannel::Whisper, std::string(after), std::string(word)};
}

std::optional<std::string> desktop_clipboard() {
  auto text = engine::clipboard_text();
  if (!text) return std::nullopt;
  return std::move(text).value();
}

void keyboard(engine::MessageReader<engine::KeyboardInput> keys, engine::ResMut<ChatUi> ui,
              engine::Res<net::NetBridge> bridge, engine::Res<engine::Time> time, engine::Res<input::Bindings> bindings,
              engine::Res<game::Session> session, std::optional<engine::Res<Clipboard>> clipboard) {
  if (!ui.read().typing) {
    // Keys pressed while the line is closed are discarded, or they would turn up as text once it
    // opens.
    keys.clear();
    return;
  }
  const float now = time->elapsed_secs();
  ChatUi& chat = *ui;
  for (const engine::KeyboardInput& k : keys.read()) {
    // Typing is tested again for each key, because an earlier one in the same batch may have
    // closed the line.
    if (k.state != engine::ButtonState::Pressed || !chat.typing) continue;
    chat.dirty = true;
    if (engine::is_shortcut(k)) {
      // Shortcuts, not text: only Ctrl+V (paste) does something here.
      if (k.key_code == engine::KeyCode::KeyV && (k.mods & engine::kModCtrl) && clipboard && (*clipboard)->read) {
        // The paste is cleaned and bounded by itself, then append_typed limits it again to the
        // room left in the line.
        if (auto text = (*clipboard)->read()) append_typed(chat.input, core::shown_text(*text, kMaxTypedChars));
      }
      continue;
    }
    const engine::Key& key = k.logical_key;
    if (key.kind == engine::Key::Kind::Character) {
      append_typed(chat.input, key.text);
      continue;
    }
    if (key.kind == engine::Key::Kind::Named) {
      switch (key.named) {
        case engine::NamedKey::Space: append_typed(chat.input, " "); continue;
        case engine::NamedKey::Backspace: pop_scalar(chat.input); continue;
        case engine::NamedKey::Tab:
          // Tab goes round world, neighbourhood and guild; from whisper it returns to the
          // neighbourhood.
          chat.channel = chat.channel == kGlobalChannel ? kZoneChannel
                         : chat.channel == kZoneChannel ? kGuildChannel
                         : chat.channel == kGuildChannel ? kGlobalChannel
                                                         : kZoneChannel;
          chat.whisper_target.reset();
          continue;
        case engine::NamedKey::Escape:
          chat.input.clear();
          chat.typing = false;
          continue;
        case engine::NamedKey::Enter: {
          // The text moves to a local string because line is a view into it and must stay valid
          // through enter_line.
          std::string typed = std::move(chat.input);
          chat.input.clear();
          const std::string_view line = protocol::trim_white(typed);
          // Enter on a blank line closes it; after a sent message the line stays open for the next
          // one.
          if (line.empty()) {
            chat.typing = false;
            continue;
          }
          auto msg = enter_line(chat, line, now);
          if (!msg) continue;
          if (!session->me) {
            // The message holds its own copies, so the typed text can go back as it was, outer
            // spaces included, for another try. A channel or recipient chosen by enter_line stays
            // changed.
            chat.input = std::move(typed);
            push_line(chat, {std::string(kNotConnected), std::nullopt, now, kSystemChannel});
            continue;
          }
          net::send_to_server(*bridge, std::move(*msg));
          continue;
        }
        default: break;
      }
    }
    // Only keys not handled above get here, so a chat key that produces a character types it
    // instead of closing the line.
    if (is_chat_key(*bindings, k.key_code)) {
      chat.input.clear();
      chat.typing = false;
    }
  }
}

void save_settings(const net::Settings& settings, const std::optional<engine::Res<net::SettingsWriter>>& writer) {
  if (writer) {
    (*writer)->save(settings);
  } else {
    core::log("chat")->warn("impostazioni della chat non salvate: manca chi scrive il file");
  }
}

void open_hotkey(engine::Res<input::InputState> input, engine::ResMut<ChatUi> ui, engine::ResMut<net::Settings> settings,
                 std::optional<engine::Res<net::SettingsWriter>> writer, engine::Res<console::ConsoleState> console) {
  // The state is tested through read() first, and the card is changed only when it really opens.
  if (ui.read().typing || console->open || !input->pressed_now(input::InputAction::Chat)) return;
  // A hidden card is brought back and the change saved, since otherwise the player would type into
  // a card they cannot see.
  if (settings.read().chat.hidden) {
    settings->chat.hidden = false;
    save_settings(*settings, writer);
  }
  ui->typing = true;
  ui->scroll = 0;
  ui->dirty = true;
}

}  // namespace quarn::plugins::chat
