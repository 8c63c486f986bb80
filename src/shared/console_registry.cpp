/*
 * Splits a typed console line into words and keeps the registered commands in listing order.
 * Registration checks a command before storing it, so a lookup can compare words exactly. Callers
 * must look up the lower-case word, since stored words are lower case.
 */
#include "shared/console_registry.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "quarn/engine/app.hpp"
#include "quarn/protocol/text.hpp"

namespace quarn::plugins::console {

CommandLine::CommandLine(std::string_view line)
    : text(protocol::trim_white(line)), lower(protocol::ascii_lower(text)) {
  words = protocol::split_white(text);
  lower_words = protocol::split_white(lower);
  if (words.size() > 2) {
    const std::string_view second = words[1];
    // `second` views into `text`, so the pointer difference is the offset just past it: in "/ban
    // bob too loud" it is 8, which leaves "too loud".
    const std::size_t after = static_cast<std::size_t>(second.data() + second.size() - text.data());
    const std::string_view rest = protocol::trim_white(text.substr(after));
    if (!rest.empty()) remainder = std::string(rest);
  }
}

std::string_view command_word(std::string_view usage) { return usage.substr(0, usage.find(' ')); }

std::optional<std::string> ConsoleRegistry::add(ConsoleCommandSpec spec) {
  const std::string_view word = command_word(spec.usage);
  if (word.size() < 2 || word[0] != '/' || protocol::ascii_lower(word) != word) {
    return fmt::format("comando della console non valido: «{}» (serve /parola in minuscolo)", spec.usage);
  }
  if (!spec.handler) return fmt::format("comando della console {} senza gestore", word);
  if (find(word)) return fmt::format("comando della console registrato due volte: {}", word);
  // upper_bound finds the first larger place: with 10, 20 and 30 held, a new 20 goes just before
  // the 30.
  const auto at = std::upper_bound(commands_.begin(), commands_.end(), spec.listing,
                                   [](int listing, const ConsoleCommandSpec& c) { return listing < c.listing; });
  commands_.insert(at, std::move(spec));
  return std::nullopt;
}

// The pointer holds only until the next add, which may move the vector's elements.
const ConsoleCommandSpec* ConsoleRegistry::find(std::string_view word) const {
  for (const ConsoleCommandSpec& c : commands_) {
    if (command_word(c.usage) == word) return &c;
  }
  return nullptr;
}

void add_console_command(engine::App& app, ConsoleCommandSpec spec) {
  auto& registry = app.world().init_resource<ConsoleRegistry>();
  if (auto refused = registry.add(std::move(spec))) engine::fatal(*refused);
}

}  // namespace quarn::plugins::console
