#pragma once
// The player's settings: one record, held as a resource for the whole run and
// stored as "settings.json" in the configuration directory (config_dir.hpp).
//
// Settings::load never fails: it reads "settings.json", else migrates the
// older binary "settings.postcard", else builds the defaults. A
// "settings.json" that exists but cannot be used is copied to
// "settings.json.bak" first, so the next save never destroys the only copy of
// what the player had. A binding token this client does not know is skipped
// (a list left empty by that keeps its built-in bindings); a number that is
// not finite or does not fit a 32-bit float reads as the field's default, and
// the speeds, dead zone, smoothing, volumes and interface scale are brought
// into their ranges. Every system that changes a setting saves at once through
// the SettingsWriter resource (settings_writer.hpp), so there is no dirty flag.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/binding.hpp"
#include "quarn/core/result.hpp"

namespace quarn::net {

enum class GraphicsPreset : std::uint8_t { Potato, Low, Medium, High, Ultra, Custom };
enum class AntiAliasing : std::uint8_t { Off, Fxaa, Taa };
enum class DisplayMode : std::uint8_t { Windowed, Borderless, Fullscreen };
enum class InputScheme : std::uint8_t { Auto, KeyboardMouse, Gamepad };
enum class ButtonGlyphs : std::uint8_t { Auto, Xbox, PlayStation, Nintendo, SteamDeck };

struct GraphicsConfig {
  GraphicsPreset preset = GraphicsPreset::Medium;
  std::uint8_t foliage = 2;
  std::uint8_t terrain = 2;
  std::uint8_t entities = 2;
  std::uint8_t clouds = 2;
  std::uint8_t sky_detail = 2;
  std::uint8_t water = 2;
  std::uint8_t ground_detail = 2;
  std::uint8_t god_rays = 2;
  std::uint8_t shadows = 0;
  std::uint8_t ssao = 2;
  AntiAliasing aa = AntiAliasing::Fxaa;
  bool bloom = true;
  bool rain = true;
  DisplayMode display_mode = DisplayMode::Windowed;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> resolution;  // width, height
  bool vsync = true;
  float ui_scale = 1.0f;
  bool operator==(const GraphicsConfig&) const = default;
};

struct ControlsConfig {
  InputScheme scheme = InputScheme::Auto;
  ButtonGlyphs glyphs = ButtonGlyphs::Auto;
  bool edge_pan = true;
  float pan_speed = 1.0f;
  float zoom_speed = 1.0f;
  float rotate_speed = 1.0f;
  float deadzone = 0.15f;
  float zoom_smoothing = 0.5f;
  bool snap_to_targets = false;
  // Action id → its bindings; an action absent keeps its built-in bindings,
  // one present with an empty list is unbound. Ordered by id, byte-wise.
  std::map<std::string, std::vector<input::InputBinding>> bindings;
  bool operator==(const ControlsConfig&) const = default;
};

struct ChatConfig {
  float x = 16.0f;   // from the left window edge, logical pixels
  float y = 140.0f;  // from the bottom window edge
  bool collapsed = false;
  bool hidden = false;
  bool operator==(const ChatConfig&) const = default;
};

struct Settings {
  std::string player_name = "Player";
  float music_volume = 0.6f;
  float sfx_volume = 0.8f;
  GraphicsConfig graphics;
  ControlsConfig controls;
  ChatConfig chat;
  // Not stored: true when the record did not come from "settings.json".
  bool first_run = true;
  // Not stored: while this run shows graphics forced for it alone (a preset
  // from the command line or the environment, --windowed), the block as the
  // file holds it. Saving writes `stored` as long as the graphics are still
  // the forced ones, so a one-run override never becomes permanent.
  struct RunOnlyGraphics {
    GraphicsConfig stored;
    GraphicsConfig shown;
    bool operator==(const RunOnlyGraphics&) const = default;
  };
  std::optional<RunOnlyGraphics> run_only;

  static Settings load();
  static Settings load_from(const std::filesystem::path& dir);
  // Writes at once, on the calling thread (the migration at start, the writer thread).
  core::Status save_to(const std::filesystem::path& dir) const;
  bool operator==(const Settings&) const = default;
};

inline constexpr std::string_view kSettingsFile = "settings.json";
inline constexpr std::string_view kLegacySettingsFile = "settings.postcard";
inline constexpr std::string_view kSettingsBackupFile = "settings.json.bak";

// Brings the loaded values into their ranges: non-finite floats become the
// field's default; the camera speeds 0.25–3, dead zone 0–0.9, zoom smoothing
// 0–0.95, volumes 0–1, interface scale 0.6–2.5.
void sanitize_settings(Settings& settings);

// The file's text: pretty JSON, two-space indentation, no final line break.
std::string settings_to_json(const Settings& settings);
// The whole file or an error naming the first problem with its position.
core::Result<Settings> settings_from_json(std::string_view text);

// The older binary file's three fields: name (varint length, UTF-8), two f32.
struct LegacySettings {
  std::string player_name;
  float music_volume = 0.0f;
  float sfx_volume = 0.0f;
  template <typename Ar>
  void serialize(Ar& ar) {
    ar(player_name, music_volume, sfx_volume);
  }
};
std::optional<LegacySettings> decode_legacy_settings(std::span<const std::uint8_t> bytes);

// Writes a preset's column over the preset-controlled fields (Custom writes
// the Medium column and keeps Custom).
void apply_preset(GraphicsConfig& graphics, GraphicsPreset preset);
// Sets `preset` to the preset whose column the fields equal, or Custom.
void match_preset(GraphicsConfig& graphics);

std::string_view preset_name(GraphicsPreset preset);

}  // namespace quarn::net
