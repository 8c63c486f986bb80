/*
 * Turns key presses into an input line and runs that line as a console command. console_key opens
 * and closes the console, edits the text and hands it to run_line on Enter; run_line finds the
 * command in the registry, calls its handler and adds any reply to the console's lines. Help and
 * hints read the same registry, filtered by the player's role. Input is UTF-8 and is handled by
 * whole characters, not bytes.
 */
#include "dev/console/console_line.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "quarn/core/utf8.hpp"
#include "quarn/protocol/text.hpp"

namespace quarn::plugins::console {
namespace {

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += core::utf8_scan(s, i).len) ++n;
  return n;
}

// Expects one whole, non-empty character. The two-byte case covers U+0080 to U+009F, which UTF-8
// writes as C2 80 to C2 9F.
bool is_control(std::string_view ch) {
  const auto c = static_cast<unsigned char>(ch[0]);
  if (ch.size() == 1) return c < 0x20 || c == 0x7F;
  return ch.size() == 2 && c == 0xC2 && static_cast<unsigned char>(ch[1]) < 0xA0;
}

void append_typed(std::string& input, std::string_view text) {
  // Broken UTF-8 is repaired first, so the input line stays valid for the functions that walk over
  // it. Control characters are dropped and don't count towards the limit.
  const std::string clean = core::utf8_lossy(text);
  std::size_t count = char_count(input);
  for (std::size_t i = 0; i < clean.size() && count < kMaxInputChars;) {
    const std::size_t len = core::utf8_scan(clean, i).len;
    const std::string_view ch(clean.data() + i, len);
    if (!is_control(ch)) {
      input.append(ch);
      ++count;
    }
    i += len;
  }
}

void pop_char(std::string& input) {
  if (input.empty()) return;
  std::size_t last = 0;
  // Walks from the start to find where the last character begins: in "aé" that is byte 1, and both
  // bytes of the é go.
  for (std::size_t i = 0; i < input.size(); i += core::utf8_scan(input, i).len) last = i;
  input.erase(last);
}

}  // namespace

void echo_reply(ConsoleState& state, std::string_view line, std::string reply) {
  state.append(fmt::format("> {}", line));
  state.append(std::move(reply));
}

std::string_view role_display(std::uint8_t role) {
  return protocol::role_name(static_cast<protocol::Role>(role > 3 ? 3 : role));
}

std::vector<std::string> help_lines(const ConsoleRegistry& registry, std::uint8_t role) {
  std::vector<const ConsoleCommandSpec*> rows;
  for (const ConsoleCommandSpec& r : registry.commands()) {
    if (static_cast<std::uint8_t>(r.minimum_role) <= role) rows.push_back(&r);
  }
  // The stable sort groups the rows by role and keeps the registry's order within each group.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto* a, const auto* b) { return a->minimum_role < b->minimum_role; });
  std::vector<std::string> out;
  for (const ConsoleCommandSpec* r : rows) {
    const auto min = static_cast<std::uint8_t>(r->minimum_role);
    const std::string tag = min > 0 ? fmt::format(" [{}]", role_display(min)) : std::string();
    out.push_back(fmt::format("  {}{} — {}", r->usage, tag, r->description));
  }
  return out;
}

// Offers at most six command words that begin with the typed text, in registry order. A lone "/"
// fits every slash command, while blank input gives none. The words are views, not copies.
std::vector<std::string_view> hint_words(const ConsoleRegistry& registry, std::string_view typed, std::uint8_t role) {
  std::vector<std::string_view> out;
  const std::string_view t = protocol::trim_white(typed);
  if (t.empty()) return out;
  for (const ConsoleCommandSpec& r : registry.commands()) {
    if (out.size() >= 6) break;
    if (static_cast<std::uint8_t>(r.minimum_role) > role) continue;
    const std::string_view w = command_word(r.usage);
    if (w.starts_with(t)) out.push_back(w);
  }
  return out;
}

void run_line(const ConsoleRegistry& registry, ConsoleState& state, std::string_view typed, std::uint8_t role,
              std::vector<ConsoleMessage>& out) {
  const CommandLine l(typed);
  if (l.text.empty()) return;
  // A lone slash is a request for help.
  const std::string_view w = l.word() == "/" ? std::string_view("/help") : l.word();
  const ConsoleCommandSpec* command = registry.find(w);
  if (command) {
    const auto min = static_cast<std::uint8_t>(command->minimum_role);
    if (role < min) {
      echo_reply(state, l.text, fmt::format("{}: riservato a {} o superiore", w, role_display(min)));
      return;
    }
  } else if (!w.starts_with('/')) {
    // A word without a slash is tried again with one, but counts only if the command allows it
    // through bare_word.
    command = registry.find(fmt::format("/{}", w));
    if (command && !command->bare_word) command = nullptr;
  }
  if (!command) {
    echo_reply(state, l.text, fmt::format("unknown command: {} — /help", w));
    return;
  }
  CommandOutput output{state, out, registry, role};
  // A handler that returns nothing has written its own output, as the help command does, so
  // nothing is echoed.
  if (std::optional<std::string> reply = command->handler(l, output)) echo_reply(state, l.text, std::move(*reply));
}

// Returns true if the console has taken the key, so that the caller can keep it from others.
bool console_key(const ConsoleRegistry& registry, ConsoleState& state, const engine::KeyboardInput& key, bool toggle,
                 bool chat_typing, std::uint8_t role, std::vector<ConsoleMessage>& out) {
  // Releases change nothing, but count as taken while the console is open.
  if (key.state != engine::ButtonState::Pressed) return state.open;
  const bool bar = key.logical_key.kind == engine::Key::Kind::Character &&
                   (key.logical_key.text == "\\" || key.logical_key.text == "|");
  if (toggle || bar) {
    if (state.open) {
      state.open = false;
      state.input.clear();
      return true;
    }
    // While a chat line is being typed the key isn't taken, so a backslash can still go into the
    // chat.
    if (chat_typing) return false;
    state.open = true;
    state.input.clear();
    return true;
  }
  if (!state.open) return false;
  using engine::KeyCode;
  switch (key.key_code) {
    case KeyCode::Escape:
      state.open = false;
      state.input.clear();
      // Escape also drops a target that waits for a click; closing with the toggle key leaves it.
      state.pending.reset();
      return true;
    case KeyCode::Enter:
    case KeyCode::NumpadEnter: {
      // Empties the input before the command runs and keeps the text in a local string, which
      // outlives the views made from it.
      const std::string line = std::exchange(state.input, {});
      run_line(registry, state, line, role, out);
      return true;
    }
    case KeyCode::Backspace: pop_char(state.input); return true;
    case KeyCode::Space: append_typed(state.input, " "); return true;
    default: break;
  }
  // A shortcut is not typed as text, yet it still counts as taken.
  if (key.logical_key.kind == engine::Key::Kind::Character && !engine::is_shortcut(key)) {
    append_typed(state.input, key.logical_key.text);
  }
  return true;
}

}  // namespace quarn::plugins::console
