#pragma once
// The machine and the controller in the player's hands: the platform found at
// start, the first connected gamepad with its family, and the glyph set that
// labels gamepad buttons.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "input/input_state.hpp"
#include "settings/settings.hpp"
#include "quarn/engine/input.hpp"
#include "quarn/engine/system.hpp"

namespace quarn::input {

enum class PadKind : std::uint8_t { Xbox, PlayStation, Nintendo, SteamDeck, Generic };

struct PadInfo {
  std::string name;  // control characters removed, at most 64 characters
  bool connected = false;
  std::optional<PadKind> kind;
};

// The platform resource (fixed for the run).
struct PlatformInfo {
  Platform platform = Platform::Linux;
};

std::string_view platform_name(Platform p);
std::string_view pad_kind_name(PadKind k);

// Where detection looks; tests replace both.
struct PlatformProbe {
  std::function<std::optional<std::string>(const char*)> env;
  std::function<std::optional<std::string>(const char*)> read_file;
  static PlatformProbe system();
};
Platform detect_platform(const PlatformProbe& probe);

PadKind classify_pad(std::string_view name, std::optional<std::uint16_t> vendor, Platform platform);
// A device's name as it may be shown and logged: control characters dropped,
// at most 64 characters.
std::string clean_pad_name(std::string_view raw);
GlyphStyle choose_glyphs(net::ButtonGlyphs setting, const PadInfo& pad, Platform platform);

// First of the input chain: follows the first connected gamepad.
void track_pads(engine::Res<engine::Gamepads> pads, engine::Res<PlatformInfo> platform, engine::ResMut<PadInfo> info);

}  // namespace quarn::input
