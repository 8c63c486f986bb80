#pragma once
// The console's command registry. Each feature adds its slash commands in its
// plugin's build step: the usage (its first word is the command), the least
// role, the help text, the place in the listing and the handler that reads the
// typed line. A handler answers with the reply line ("ok" when it gives a
// message) and gives the messages its feature's systems read; the console
// writes them once the line is read. Before a handler runs, the console has
// checked the player's role against the command's. This header is all a feature includes of
// the console to add a command.

#include <any>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/console_types.hpp"
#include "quarn/engine/message.hpp"
#include "quarn/protocol/handshake.hpp"

namespace quarn::engine {
class App;
}

namespace quarn::plugins::console {

// One typed line, split into words. It keeps views into its own text, so it
// is neither copied nor moved.
struct CommandLine {
  explicit CommandLine(std::string_view line);
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  std::string_view text;                      // trimmed, as typed
  std::string lower;                          // `text` in ASCII lower case
  std::vector<std::string_view> words;        // as typed
  std::vector<std::string_view> lower_words;  // of `lower`
  std::optional<std::string> remainder;       // after the second word, trimmed, as typed
  // The command word, lower case ("/place").
  std::string_view word() const { return lower_words.empty() ? std::string_view() : lower_words[0]; }
  // The i-th argument, lower case.
  std::optional<std::string_view> arg(std::size_t i) const {
    return i + 1 < lower_words.size() ? std::optional(lower_words[i + 1]) : std::nullopt;
  }
};

// A whole word as an unsigned number ("-5", "5x" and values past the type are none).
template <typename T>
std::optional<T> whole_unsigned(std::optional<std::string_view> word) {
  if (!word || word->empty()) return std::nullopt;
  T v{};
  auto [end, ec] = std::from_chars(word->data(), word->data() + word->size(), v);
  if (ec != std::errc() || end != word->data() + word->size()) return std::nullopt;
  return v;
}

// A whole word as a finite number ("nan", "inf" and "1e999" are none).
template <typename T>
std::optional<T> whole_finite(std::optional<std::string_view> word) {
  if (!word || word->empty()) return std::nullopt;
  T v{};
  auto [end, ec] = std::from_chars(word->data(), word->data() + word->size(), v);
  if (ec != std::errc() || end != word->data() + word->size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// A message a command gave, of its feature's own type.
class ConsoleMessage {
 public:
  template <typename T>
  static ConsoleMessage of(T message) {
    ConsoleMessage m;
    m.value_ = std::move(message);
    m.write_ = [](engine::World& world, std::any& value) {
      engine::write_message(world, std::any_cast<T>(std::move(value)));
    };
    return m;
  }
  // The message when it is a T, else none.
  template <typename T>
  const T* get() const {
    return std::any_cast<T>(&value_);
  }
  // Writes it as a message of its type (the app has that message type).
  void write(engine::World& world) && { write_(world, value_); }

 private:
  std::any value_;
  void (*write_)(engine::World&, std::any&) = nullptr;
};

class ConsoleRegistry;

// What a handler may change besides its reply.
struct CommandOutput {
  ConsoleState& console;  // "/coords" and "/spawn" set a command waiting for a map click
  std::vector<ConsoleMessage>& messages;
  const ConsoleRegistry& registry;
  std::uint8_t role = 0;  // the player's
  // Gives the message; its reply is "ok".
  template <typename T>
  std::string emit(T message) {
    messages.push_back(ConsoleMessage::of(std::move(message)));
    return "ok";
  }
};

// The reply line; none when the command wrote the console's lines itself ("/help").
using CommandHandler = std::function<std::optional<std::string>(const CommandLine&, CommandOutput&)>;

struct ConsoleCommandSpec {
  std::string_view usage;  // "/place <warehouse|house>"; static text
  std::string_view description;
  protocol::Role minimum_role = protocol::Role::User;
  // The place in the help listing and the hint row, lowest first: the
  // client's commands go in tens from 10 ("/walkable") to 230 ("/balance"),
  // the server's staff commands from 1000 in their own table's order.
  int listing = 0;
  CommandHandler handler;
  // The word also answers without its slash ("ban bob"), unchecked here: the
  // server checks the role of the staff commands it is sent.
  bool bare_word = false;
};

// The usage up to its first blank: the command word ("/place").
std::string_view command_word(std::string_view usage);

class ConsoleRegistry {
 public:
  // Adds the command in its listing place. A word that is already taken is
  // refused with the reason, the first command staying.
  std::optional<std::string> add(ConsoleCommandSpec spec);
  // The command of a lower-case word with its slash, or none.
  const ConsoleCommandSpec* find(std::string_view word) const;
  // In listing order (equal places: in the order they were added).
  const std::vector<ConsoleCommandSpec>& commands() const { return commands_; }

 private:
  std::vector<ConsoleCommandSpec> commands_;
};

// Adds a command to the app's registry (making it when missing); a word added
// twice is a set-up mistake that stops the program with the reason.
void add_console_command(engine::App& app, ConsoleCommandSpec spec);

}  // namespace quarn::plugins::console
