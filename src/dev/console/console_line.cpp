#include "dev/console/console_line.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "dev/console/console_help.hpp"
#include "world/graphics/preset_override.hpp"
#include "quarn/core/utf8.hpp"
#include "quarn/protocol/text.hpp"

namespace quarn::plugins::console {
namespace {

using C = ConsoleCommand;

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

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += core::utf8_scan(s, i).len) ++n;
  return n;
}

bool is_control(std::string_view ch) {
  const auto c = static_cast<unsigned char>(ch[0]);
  if (ch.size() == 1) return c < 0x20 || c == 0x7F;
  return ch.size() == 2 && c == 0xC2 && static_cast<unsigned char>(ch[1]) < 0xA0;
}

void append_typed(std::string& input, std::string_view text) {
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
  for (std::size_t i = 0; i < input.size(); i += core::utf8_scan(input, i).len) last = i;
  input.erase(last);
}

std::string_view spawn_kind_name(std::uint8_t kind) {
  switch (kind) {
    case 1: return "Villager";
    case 2: return "Scout";
    default: return "Soldier";
  }
}

struct Line {
  std::string lower;
  std::vector<std::string_view> words;        // typed case
  std::vector<std::string_view> lower_words;  // of `lower`
  std::optional<std::string> remainder;
  std::string_view word() const { return lower_words.empty() ? std::string_view() : lower_words[0]; }
  std::optional<std::string_view> arg(std::size_t i) const {
    return i + 1 < lower_words.size() ? std::optional(lower_words[i + 1]) : std::nullopt;
  }
};

Line split_line(std::string_view line) {
  Line l;
  l.lower = protocol::ascii_lower(line);
  l.words = protocol::split_white(line);
  l.lower_words = protocol::split_white(l.lower);
  if (l.words.size() > 2) {
    const std::string_view second = l.words[1];
    const std::size_t after = static_cast<std::size_t>(second.data() + second.size() - line.data());
    const std::string_view rest = protocol::trim_white(line.substr(after));
    if (!rest.empty()) l.remainder = std::string(rest);
  }
  return l;
}

// The client commands; a reply of "ok" goes with every message written.
std::string client_command(ConsoleState& state, const Line& l, std::vector<C>& out) {
  const std::string_view w = l.word();
  auto emit = [&](auto v) {
    out.push_back(C{std::move(v)});
    return std::string("ok");
  };
  if (w == "/walkable") {
    auto a = l.arg(0);
    if (!a) return emit(C::Walkable{2});
    if (*a == "fine") return emit(C::Walkable{1});
    if (*a == "coarse") return emit(C::Walkable{0});
    return fmt::format("/walkable: '{}' — use fine or coarse", *a);
  }
  if (w == "/weather") {
    auto a = l.arg(0).value_or("");
    if (a == "clear") return emit(C::Weather{-0.9f});
    if (a == "cloudy") return emit(C::Weather{0.45f});
    if (a == "rain") return emit(C::Weather{0.75f});
    if (a == "storm") return emit(C::Weather{1.1f});
    if (a == "reset") return emit(C::WeatherReset{});
    return "usage: /weather clear|cloudy|rain|storm|reset";
  }
  if (w == "/sky") {
    auto a = l.arg(0).value_or("");
    if (a == "dome") return emit(C::Sky{0});
    if (a == "clouds") return emit(C::Sky{1});
    if (a == "limb") return emit(C::Sky{2});
    return "usage: /sky dome|clouds|limb";
  }
  if (w == "/layer") {
    auto a = l.arg(0).value_or("");
    if (a == "water") return emit(C::Layer{0});
    if (a == "terrain") return emit(C::Layer{1});
    if (a == "river") return emit(C::Layer{2});
    if (a == "trees") return emit(C::Layer{3});
    return "usage: /layer water|terrain|river|trees";
  }
  if (w == "/exaggeration" || w == "/riverscale" || w == "/treescale") {
    auto v = whole_finite<float>(l.arg(0));
    if (!v) return fmt::format("usage: {} <x>", w);
    if (w == "/exaggeration") return emit(C::Exaggeration{*v});
    if (w == "/riverscale") return emit(C::RiverScale{*v});
    return emit(C::TreeScale{*v});
  }
  if (w == "/foliage") {
    auto a = l.arg(0);
    if (!a) return emit(C::Foliage{std::nullopt});
    if (*a == "potato") return emit(C::Foliage{0});
    if (*a == "low") return emit(C::Foliage{1});
    if (*a == "med" || *a == "medium") return emit(C::Foliage{2});
    if (*a == "high") return emit(C::Foliage{3});
    if (*a == "ultra") return emit(C::Foliage{4});
    if (auto n = whole_unsigned<std::uint8_t>(a); n && *n < 5) return emit(C::Foliage{*n});
    return "usage: /foliage [potato|low|medium|high|ultra]";
  }
  if (w == "/preset") {
    auto a = l.arg(0);
    if (!a) return emit(C::Preset{std::nullopt});
    if (auto p = graphics::parse_preset_name(*a)) return emit(C::Preset{static_cast<std::uint8_t>(*p)});
    return "usage: /preset [potato|low|medium|high|ultra]";
  }
  if (w == "/date") {
    auto month = whole_unsigned<std::uint32_t>(l.arg(0));
    if (!month || *month < 1 || *month > 12) return "usage: /date <month 1-12> [day 1-30]";
    return emit(C::Date{*month, whole_unsigned<std::uint32_t>(l.arg(1))});
  }
  if (w == "/treepick") return emit(C::TreePick{});
  if (w == "/punch") return emit(C::Punch{});
  if (w == "/mine") return emit(C::Mine{});
  if (w == "/controls") return emit(C::Controls{});
  if (w == "/stats") return emit(C::Stats{});
  if (w == "/lut") return emit(C::Lut{});
  if (w == "/place") {
    auto a = l.arg(0).value_or("");
    if (a == "warehouse") return emit(C::Place{0});
    if (a == "house") return emit(C::Place{1});
    return "usage: /place <warehouse|house>";
  }
  if (w == "/bind") {
    if (!l.arg(1)) return "usage: /bind <action> <key>  (see /help)";
    return emit(C::Bind{std::string(*l.arg(0)), std::string(*l.arg(1))});
  }
  if (w == "/guild") {
    auto a = l.arg(0);
    if (!a) return emit(C::Guild{C::Guild::Sub::Status, {}});
    struct Sub {
      std::string_view word;
      C::Guild::Sub sub;
      std::string_view usage;
    };
    static constexpr Sub kSubs[] = {
        {"create", C::Guild::Sub::Create, "usage: /guild create <name>"},
        {"invite", C::Guild::Sub::Invite, "usage: /guild invite <username>"},
        {"accept", C::Guild::Sub::Accept, "usage: /guild accept <guild name>"},
    };
    for (const Sub& s : kSubs) {
      if (*a != s.word) continue;
      if (!l.remainder) return std::string(s.usage);
      return emit(C::Guild{s.sub, *l.remainder});
    }
    if (*a == "leave") return emit(C::Guild{C::Guild::Sub::Leave, {}});
    return fmt::format("/guild: '{}' — use create, invite, accept or leave", *a);
  }
  if (w == "/balance") {
    constexpr std::string_view kUsage = "usage: /balance [<path> <value> [days]]  e.g. /balance work.chop_secs 180";
    if (l.words.size() == 1) return emit(C::BalanceShow{});
    if (l.words.size() == 2) return std::string(kUsage);
    std::optional<double> days;
    if (l.words.size() > 3) {
      double d = 0.0;
      const std::string_view t = l.words[3];
      auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
      if (ec == std::errc() && end == t.data() + t.size()) {
        // A number of days must be one the server can count to: finite, 0 to a hundred years.
        if (!std::isfinite(d) || d < 0.0 || d > 36500.0) return std::string(kUsage);
        days = d;
      }
    }
    return emit(C::BalanceSet{std::string(l.words[1]), std::string(l.words[2]), days});
  }
  if (w == "/coords") {
    state.pending = PendingTarget{PendingTarget::Coords{}};
    state.open = false;
    return "coords: click on the map (Esc cancels)";
  }
  if (w == "/spawn") {
    constexpr std::string_view kUsage = "usage: /spawn <n> [soldier|villager|scout]";
    std::uint32_t count = 1000;
    if (auto a = l.arg(0)) {
      auto n = whole_unsigned<std::uint32_t>(a);
      if (!n) return std::string(kUsage);
      count = std::min<std::uint32_t>(*n, 50000);
    }
    std::uint8_t kind = 0;
    if (auto k = l.arg(1)) {
      if (*k == "soldier") kind = 0;
      else if (*k == "villager") kind = 1;
      else if (*k == "scout") kind = 2;
      else return std::string(kUsage);
    }
    state.pending = PendingTarget{PendingTarget::Spawn{kind, count}};
    state.open = false;
    return fmt::format("spawn {} {}: click on the map (Esc cancels)", count, spawn_kind_name(kind));
  }
  return fmt::format("unknown command: {} — /help", w);
}

}  // namespace

void echo_reply(ConsoleState& state, std::string_view line, std::string reply) {
  state.append(fmt::format("> {}", line));
  state.append(std::move(reply));
}

std::vector<std::string> help_lines(std::uint8_t role) {
  std::vector<const protocol::CommandHelp*> rows;
  for (const auto& r : CONSOLE_HELP) rows.push_back(&r);
  for (const auto& r : protocol::ADMIN_HELP) rows.push_back(&r);
  std::erase_if(rows, [&](const protocol::CommandHelp* r) { return static_cast<std::uint8_t>(r->minimum_role) > role; });
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto* a, const auto* b) { return a->minimum_role < b->minimum_role; });
  std::vector<std::string> out;
  for (const protocol::CommandHelp* r : rows) {
    const auto min = static_cast<std::uint8_t>(r->minimum_role);
    const std::string tag = min > 0 ? fmt::format(" [{}]", role_display(min)) : std::string();
    out.push_back(fmt::format("  {}{} — {}", r->usage, tag, r->description));
  }
  return out;
}

std::vector<std::string_view> hint_words(std::string_view typed, std::uint8_t role) {
  std::vector<std::string_view> out;
  const std::string_view t = protocol::trim_white(typed);
  if (t.empty()) return out;
  auto take = [&](const protocol::CommandHelp& r) {
    if (out.size() >= 6 || static_cast<std::uint8_t>(r.minimum_role) > role) return;
    const std::string_view w = command_word(r);
    if (w.starts_with(t)) out.push_back(w);
  };
  for (const auto& r : CONSOLE_HELP) take(r);
  for (const auto& r : protocol::ADMIN_HELP) take(r);
  return out;
}

void run_line(ConsoleState& state, std::string_view typed, std::uint8_t role, std::vector<ConsoleCommand>& out) {
  const std::string_view line = protocol::trim_white(typed);
  if (line.empty()) return;
  const Line l = split_line(line);
  const std::string_view w = l.word();
  if (w == "/" || w == "/help") {
    const std::vector<std::string> help = help_lines(role);
    state.lines.push_back("> /help");
    state.lines.insert(state.lines.end(), help.begin(), help.end());
    const std::size_t keep = help.size() + 2;
    if (state.lines.size() > keep) state.lines.erase(state.lines.begin(), state.lines.end() - keep);
    return;
  }
  if (const protocol::CommandHelp* row = find_help(w)) {
    const auto min = static_cast<std::uint8_t>(row->minimum_role);
    if (role < min) {
      echo_reply(state, line, fmt::format("{}: riservato a {} o superiore", w, role_display(min)));
      return;
    }
  }
  protocol::AdminParse parsed = protocol::parse_admin_command(line);
  if (auto* cmd = std::get_if<protocol::AdminCommand>(&parsed)) {
    out.push_back(C{C::Admin{std::move(*cmd)}});
    echo_reply(state, line, "ok");
    return;
  }
  if (auto* error = std::get_if<std::string>(&parsed)) {
    echo_reply(state, line, std::move(*error));
    return;
  }
  std::string reply = client_command(state, l, out);
  echo_reply(state, line, std::move(reply));
}

bool console_key(ConsoleState& state, const engine::KeyboardInput& key, bool toggle, bool chat_typing,
                 std::uint8_t role, std::vector<ConsoleCommand>& out) {
  if (key.state != engine::ButtonState::Pressed) return state.open;
  const bool bar = key.logical_key.kind == engine::Key::Kind::Character &&
                   (key.logical_key.text == "\\" || key.logical_key.text == "|");
  if (toggle || bar) {
    if (state.open) {
      state.open = false;
      state.input.clear();
      return true;
    }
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
      state.pending.reset();
      return true;
    case KeyCode::Enter:
    case KeyCode::NumpadEnter: {
      const std::string line = std::exchange(state.input, {});
      run_line(state, line, role, out);
      return true;
    }
    case KeyCode::Backspace: pop_char(state.input); return true;
    case KeyCode::Space: append_typed(state.input, " "); return true;
    default: break;
  }
  if (key.logical_key.kind == engine::Key::Kind::Character && !engine::is_shortcut(key)) {
    append_typed(state.input, key.logical_key.text);
  }
  return true;
}

}  // namespace quarn::plugins::console
