/*
 * Loads, checks and saves the player's settings as JSON, and keeps the graphics presets in a
 * table. Each record has one member list that the writing and reading templates both walk,
 * choosing by type how a member is converted. Loading tries the JSON file, then the legacy one,
 * then defaults; an unusable JSON file is copied aside first. Numbers are brought into range both
 * after reading and before writing. Applying and matching a preset share one function that spreads
 * a table row over the graphics fields.
 */
#include "settings/settings.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <tuple>

#include "settings/config_dir.hpp"
#include "shared/json_record.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/core/json/writer.hpp"
#include "quarn/core/log.hpp"
#include "quarn/core/serial/codec.hpp"
#include "quarn/core/utf8.hpp"

namespace quarn::net {

namespace fs = std::filesystem;
namespace json = core::json;
using json::Value;

namespace {

auto logger() { return core::log("net::settings"); }

// The position of a name is the enumeration value it stands for, and the names themselves go into
// the file, so renaming one stops files already written from matching.
constexpr std::array<std::string_view, 6> kPresetNames = {"Potato", "Low", "Medium", "High", "Ultra", "Custom"};
constexpr std::array<std::string_view, 3> kAaNames = {"Off", "Fxaa", "Taa"};
constexpr std::array<std::string_view, 3> kDisplayNames = {"Windowed", "Borderless", "Fullscreen"};
constexpr std::array<std::string_view, 3> kSchemeNames = {"Auto", "KeyboardMouse", "Gamepad"};
constexpr std::array<std::string_view, 5> kGlyphNames = {"Auto", "Xbox", "PlayStation", "Nintendo", "SteamDeck"};

// The argument only selects the overload; its value is not read.
std::span<const std::string_view> names_of(GraphicsPreset) { return kPresetNames; }
std::span<const std::string_view> names_of(AntiAliasing) { return kAaNames; }
std::span<const std::string_view> names_of(DisplayMode) { return kDisplayNames; }
std::span<const std::string_view> names_of(InputScheme) { return kSchemeNames; }
std::span<const std::string_view> names_of(ButtonGlyphs) { return kGlyphNames; }

using Resolution = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
using BindingMap = std::map<std::string, std::vector<input::InputBinding>>;

// Each record lists its members once, in file order; writing and reading both walk the list.
template <typename F>
void fields(F&& f, GraphicsConfig& g) {
  f("preset", g.preset); f("foliage", g.foliage); f("terrain", g.terrain); f("entities", g.entities);
  f("clouds", g.clouds); f("sky_detail", g.sky_detail); f("water", g.water); f("ground_detail", g.ground_detail);
  f("god_rays", g.god_rays); f("shadows", g.shadows); f("ssao", g.ssao); f("aa", g.aa); f("bloom", g.bloom);
  f("rain", g.rain); f("display_mode", g.display_mode); f("resolution", g.resolution); f("vsync", g.vsync);
  f("ui_scale", g.ui_scale);
}
template <typename F>
void fields(F&& f, ControlsConfig& c) {
  f("scheme", c.scheme); f("glyphs", c.glyphs); f("edge_pan", c.edge_pan); f("pan_speed", c.pan_speed);
  f("zoom_speed", c.zoom_speed); f("rotate_speed", c.rotate_speed); f("deadzone", c.deadzone);
  f("zoom_smoothing", c.zoom_smoothing); f("snap_to_targets", c.snap_to_targets); f("bindings", c.bindings);
}
template <typename F>
void fields(F&& f, ChatConfig& c) {
  f("x", c.x); f("y", c.y); f("collapsed", c.collapsed); f("hidden", c.hidden);
}
// first_run and run_only are not listed, so they are neither written to the file nor read from it.
template <typename F>
void fields(F&& f, Settings& s) {
  f("player_name", s.player_name); f("music_volume", s.music_volume); f("sfx_volume", s.sfx_volume);
  f("graphics", s.graphics); f("controls", s.controls); f("chat", s.chat);
}

// The general form has no body, so a new record type needs its own specialisation here and one of
// kIsRecord below.
template <typename R> constexpr std::string_view record_name();
template <> constexpr std::string_view record_name<GraphicsConfig>() { return "struct GraphicsConfig"; }
template <> constexpr std::string_view record_name<ControlsConfig>() { return "struct ControlsConfig"; }
template <> constexpr std::string_view record_name<ChatConfig>() { return "struct ChatConfig"; }
template <> constexpr std::string_view record_name<Settings>() { return "struct Settings"; }

template <typename T> constexpr bool kIsRecord = false;
template <> constexpr bool kIsRecord<GraphicsConfig> = true;
template <> constexpr bool kIsRecord<ControlsConfig> = true;
template <> constexpr bool kIsRecord<ChatConfig> = true;
template <> constexpr bool kIsRecord<Settings> = true;

// ---- writing

template <typename T>
Value to_value(const T& v) {
  if constexpr (kIsRecord<T>) {
    Value obj = Value::object();
    // fields takes a non-const record so that reading can share it; the callback sees const
    // members, so the cast never leads to a write.
    fields([&](std::string_view n, const auto& field) { obj.add(std::string(n), to_value(field)); }, const_cast<T&>(v));
    return obj;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return Value::from_string(v);
  } else if constexpr (std::is_same_v<T, float>) {
    return Value::from_float(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return Value::from_bool(v);
  } else if constexpr (std::is_enum_v<T>) {
    // Unchecked index: the value must have an entry in its name list.
    return Value::from_string(std::string(names_of(v)[static_cast<std::size_t>(v)]));
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    return Value::from_unsigned(v);
  } else if constexpr (std::is_same_v<T, Resolution>) {
    if (!v) return Value::null();
    Value a = Value::array();
    a.push(Value::from_unsigned(v->first));
    a.push(Value::from_unsigned(v->second));
    return a;
  } else {
    // A member type with no branch above stops the build here instead of being taken for a map.
    static_assert(std::is_same_v<T, BindingMap>);
    Value obj = Value::object();
    for (const auto& [action, list] : v) {
      Value tokens = Value::array();
      for (const auto& b : list) tokens.push(Value::from_string(input::binding_to_token(b)));
      obj.add(action, std::move(tokens));
    }
    return obj;
  }
}

// ---- reading

template <typename T>
JsonStatus read_value(const Value& v, T& out) {
  // Returns none on success, else the error. A record is read by giving read_object one callback
  // per member, each writing straight into out, so a failure can leave out partly filled;
  // settings_from_json then drops it.
  if constexpr (kIsRecord<T>) {
    std::vector<JsonField> list;
    fields([&](std::string_view n, auto& field) {
      list.push_back({n, [&field](const Value& m) { return read_value(m, field); }});
    }, out);
    return read_object(v, list, record_name<T>());
  } else if constexpr (std::is_same_v<T, std::string>) {
    return read_string(v, out);
  } else if constexpr (std::is_same_v<T, float>) {
    // Null (how a non-finite number is written) and numbers beyond a float keep the default.
    if (v.is_null()) return std::nullopt;
    if (!v.is_number()) return read_f32(v, out);
    const double d = v.as_double();
    // The check comes before the cast because converting a double outside float's range is
    // undefined.
    if (std::isfinite(d) && std::abs(d) <= std::numeric_limits<float>::max()) out = static_cast<float>(d);
    return std::nullopt;
  } else if constexpr (std::is_same_v<T, bool>) {
    return read_bool(v, out);
  } else if constexpr (std::is_enum_v<T>) {
    return read_enum(v, out, names_of(out));
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    return read_uint(v, out, "u8");
  } else if constexpr (std::is_same_v<T, Resolution>) {
    if (v.is_null()) {
      out.reset();
      return std::nullopt;
    }
    if (!v.is_array()) return json_error(v, json::invalid_type(v, "a tuple of size 2"));
    if (v.items.size() != 2) return json_error(v, json::invalid_length(v.items.size(), "a tuple of size 2"));
    // Both numbers go into a local pair first, so an error in the second leaves out untouched.
    std::pair<std::uint32_t, std::uint32_t> size;
    if (auto e = read_uint(v.items[0], size.first, "u32")) return e;
    if (auto e = read_uint(v.items[1], size.second, "u32")) return e;
    out = size;
    return std::nullopt;
  } else {
    static_assert(std::is_same_v<T, BindingMap>);
    if (!v.is_object()) return json_error(v, json::invalid_type(v, "a map"));
    BindingMap map;
    for (const json::Member& m : v.members) {
      if (!m.value.is_array()) return json_error(m.value, json::invalid_type(m.value, "a sequence"));
      std::vector<input::InputBinding> list;
      // Tells a list emptied by unknown tokens, which is dropped, from one written empty, which is
      // kept as an empty entry.
      bool skipped = false;
      for (const Value& t : m.value.items) {
        if (!t.is_string()) return json_error(t, json::invalid_type(t, "a string"));
        auto b = input::parse_binding(t.string);
        if (!b) {
          // A newer client's token: this one cannot use it, the rest of the file stands.
          logger()->warn("binding ignoto: {}", core::utf8_lossy(t.string.substr(0, 64)));
          skipped = true;
          continue;
        }
        list.push_back(*b);
      }
      if (list.empty() && skipped) {
        // The erase also drops an earlier list under the same id, so the later one wins even when
        // nothing in it is usable.
        map.erase(m.key);  // nothing usable left: the built-in bindings stay
        continue;
      }
      map[m.key] = std::move(list);  // an id given twice: the later list wins
    }
    // The map from the file replaces the whole previous map, but only once all of it has been
    // read.
    out = std::move(map);
    return std::nullopt;
  }
}

// Keeps the raw bytes of a file that could not be used, since a later save writes over it. A
// failed copy is only logged and loading goes on.
void backup_unusable(const fs::path& dir, std::span<const std::uint8_t> bytes) {
  const fs::path backup = dir / kSettingsBackupFile;
  if (auto st = core::write_file_atomic(backup, bytes, 0666); !st) {
    logger()->warn("copia di {} non salvata: {}", kSettingsFile, st.error().what());
    return;
  }
  logger()->info("{} inutilizzabile conservato in {}", kSettingsFile, backup.string());
}

// One row of the preset table: main feeds six detail levels, and sky feeds sky_detail, god_rays
// and ssao.
struct Column {
  std::uint8_t main, sky, shadows;
  AntiAliasing aa;
  bool bloom, rain;
};
// Row order follows GraphicsPreset from Potato to Ultra; apply_preset and match_preset convert
// between row index and preset. No row exists for Custom.
constexpr std::array<Column, 5> kColumns = {{
    {0, 0, 0, AntiAliasing::Off, false, false},
    {1, 0, 0, AntiAliasing::Fxaa, false, true},
    {2, 2, 0, AntiAliasing::Fxaa, true, true},
    {3, 3, 3, AntiAliasing::Taa, true, true},
    {4, 4, 4, AntiAliasing::Taa, true, true},
}};

// Works on a copy; preset, display_mode, resolution, vsync and ui_scale keep the values passed in.
GraphicsConfig with_column(GraphicsConfig g, const Column& c) {
  g.foliage = g.terrain = g.entities = g.clouds = g.water = g.ground_detail = c.main;
  g.sky_detail = g.god_rays = g.ssao = c.sky;
  g.shadows = c.shadows;
  g.aa = c.aa;
  g.bloom = c.bloom;
  g.rain = c.rain;
  return g;
}

}  // namespace

void sanitize_settings(Settings& s) {
  const Settings d;
  auto range = [](float& v, float fallback, float lo, float hi) {
    // std::clamp would let a NaN through, so finiteness is tested first. Infinity also gives the
    // default, not the bound: a music volume of 1.7 becomes 1, an infinite one the default.
    v = std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
  };
  auto finite = [](float& v, float fallback) {
    if (!std::isfinite(v)) v = fallback;
  };
  range(s.music_volume, d.music_volume, 0.0f, 1.0f);
  range(s.sfx_volume, d.sfx_volume, 0.0f, 1.0f);
  range(s.graphics.ui_scale, d.graphics.ui_scale, 0.6f, 2.5f);
  range(s.controls.pan_speed, d.controls.pan_speed, 0.25f, 3.0f);
  range(s.controls.zoom_speed, d.controls.zoom_speed, 0.25f, 3.0f);
  range(s.controls.rotate_speed, d.controls.rotate_speed, 0.25f, 3.0f);
  range(s.controls.deadzone, d.controls.deadzone, 0.0f, 0.9f);
  range(s.controls.zoom_smoothing, d.controls.zoom_smoothing, 0.0f, 0.95f);
  finite(s.chat.x, d.chat.x);
  finite(s.chat.y, d.chat.y);
}

std::string settings_to_json(const Settings& settings) {
  Settings clean = settings;
  // When the graphics still equal run_only's shown values, the stored ones are written in their
  // place; after any change the current ones are saved. The comparison comes before sanitising, so
  // clamping cannot upset the match.
  if (clean.run_only && clean.graphics == clean.run_only->shown) clean.graphics = clean.run_only->stored;
  sanitize_settings(clean);
  return json::write_pretty(to_value(clean));
}

core::Result<Settings> settings_from_json(std::string_view text) {
  Settings s;
  if (auto st = read_json_document(text, [&](const Value& root) { return read_value(root, s); }); !st) {
    return std::move(st).error();
  }
  sanitize_settings(s);
  s.first_run = false;
  return s;
}

std::optional<LegacySettings> decode_legacy_settings(std::span<const std::uint8_t> bytes) {
  auto r = core::serial::decode<LegacySettings>(bytes);
  if (!r) return std::nullopt;
  return std::move(*r);
}

Settings Settings::load() { return load_from(app_dir()); }

Settings Settings::load_from(const fs::path& dir) {
  if (auto bytes = core::read_player_file(dir / kSettingsFile)) {
    if (!core::serial::valid_utf8(*bytes)) {
      backup_unusable(dir, *bytes);
    } else {
      const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
      auto read = settings_from_json(text);
      if (read) return std::move(*read);
      logger()->warn("settings.json illeggibile ({}): riparto dai default", read.error().what());
      backup_unusable(dir, *bytes);
    }
  }
  // Reached when settings.json gave nothing usable; the JSON file wins whenever it can be read.
  // Only the name and the two volumes carry over.
  if (auto bytes = core::read_player_file(dir / kLegacySettingsFile)) {
    if (auto legacy = decode_legacy_settings(*bytes)) {
      Settings s;
      s.player_name = std::move(legacy->player_name);
      s.music_volume = legacy->music_volume;
      s.sfx_volume = legacy->sfx_volume;
      sanitize_settings(s);
      logger()->info("impostazioni migrate da {} a {}", kLegacySettingsFile, kSettingsFile);
      // A failed save is only logged: the values are still returned, and as long as no usable JSON
      // file exists the next load tries the migration again.
      if (auto st = s.save_to(dir); !st) logger()->warn("salvataggio impostazioni fallito: {}", st.error().what());
      return s;
    }
  }
  return Settings{};
}

core::Status Settings::save_to(const fs::path& dir) const {
  std::error_code ec;
  fs::create_directories(dir, ec);  // a failure shows in the write
  return core::write_file_atomic(dir / kSettingsFile, settings_to_json(*this), 0666);
}

void apply_preset(GraphicsConfig& g, GraphicsPreset preset) {
  // Custom would index past the five rows, so it borrows Medium's levels; the label set below
  // still says Custom.
  const auto i = preset == GraphicsPreset::Custom ? static_cast<std::size_t>(GraphicsPreset::Medium)
                                                  : static_cast<std::size_t>(preset);
  g = with_column(g, kColumns[i]);
  g.preset = preset;
}

void match_preset(GraphicsConfig& g) {
  auto controlled = [](const GraphicsConfig& c) {
    return std::tuple(c.foliage, c.terrain, c.entities, c.clouds, c.sky_detail, c.water, c.ground_detail, c.god_rays,
                      c.shadows, c.ssao, c.aa, c.bloom, c.rain);
  };
  for (std::size_t i = 0; i < kColumns.size(); ++i) {
    // Applies each row to a copy of g and compares the fields a row controls, so display options
    // do not count. High with bloom turned off matches no row and becomes Custom. The rows differ
    // in main, so at most one can match.
    if (controlled(with_column(g, kColumns[i])) == controlled(g)) {
      g.preset = static_cast<GraphicsPreset>(i);
      return;
    }
  }
  g.preset = GraphicsPreset::Custom;
}

std::string_view preset_name(GraphicsPreset preset) { return kPresetNames[static_cast<std::size_t>(preset)]; }

}  // namespace quarn::net
