/*
 * Works out which machine the game runs on and which family the controller belongs to, and picks
 * button glyphs from the two. Platform detection reads the environment and files only through a
 * PlatformProbe. While a pad is connected, track_pads cleans the first one's name, classifies it
 * and stores the result in PadInfo, which choose_glyphs consults when the setting is Auto. The
 * platform outranks the pad's own identity throughout classification.
 */
#include "input/device.hpp"

#include <array>
#include <fstream>

#include "quarn/core/env.hpp"
#include "quarn/core/log.hpp"
#include "quarn/core/utf8.hpp"
#include "quarn/protocol/text.hpp"

namespace quarn::input {

std::string_view platform_name(Platform p) {
  switch (p) {
    case Platform::Windows: return "Windows";
    case Platform::MacOs: return "macOS";
    case Platform::Linux: return "Linux";
    case Platform::SteamDeck: return "Steam Deck";
  }
  // Reached only by a value outside the enumerators. Without a default label above, a compiler can
  // warn when a new platform is left out.
  return "Linux";
}

std::string_view pad_kind_name(PadKind k) {
  switch (k) {
    case PadKind::Xbox: return "Xbox";
    case PadKind::PlayStation: return "PlayStation";
    case PadKind::Nintendo: return "Nintendo";
    case PadKind::SteamDeck: return "Steam Deck";
    case PadKind::Generic: return "Generic";
  }
  return "Generic";
}

PlatformProbe PlatformProbe::system() {
  return {
      .env = [](const char* name) { return core::env_string(name); },
      .read_file = [](const char* path) -> std::optional<std::string> {
        // The DMI files hold one short line; anything larger is not one of them.
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        // Reading a short file to its end sets the fail bit but not the bad bit, so only bad()
        // counts as an error and gcount() gives the real length. An 8-byte "Jupiter\n" leaves 8
        // bytes; without the resize, 4088 NULs would follow and spoil the name comparison.
        std::string text(4096, '\0');
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        if (in.bad()) return std::nullopt;
        text.resize(static_cast<std::size_t>(in.gcount()));
        return text;
      },
  };
}

// The checks run in order of precedence and the first match wins. An unrecognised QUARN_PLATFORM
// value is ignored and detection goes on, while "pc" ends it at once, even on a Steam Deck.
Platform detect_platform(const PlatformProbe& probe) {
  if (auto v = probe.env("QUARN_PLATFORM")) {
    if (*v == "pc" || *v == "desktop") return Platform::Linux;
    if (*v == "deck" || *v == "steamdeck") return Platform::SteamDeck;
  }
  if (auto v = probe.env("SteamDeck"); v && *v == "1") return Platform::SteamDeck;
  for (const char* path : {"/sys/class/dmi/id/product_name", "/sys/devices/virtual/dmi/id/product_name"}) {
    auto text = probe.read_file(path);
    if (!text) continue;
    // The comparison below is exact, so the line break and letter case must go first: "Jupiter\n"
    // becomes "jupiter".
    const std::string name = protocol::ascii_lower(protocol::trim_white(*text));
    if (name == "jupiter" || name == "galileo") return Platform::SteamDeck;
  }
  if (auto v = probe.env("XDG_CURRENT_DESKTOP")) {
    // A substring test, because this variable may hold a colon-separated list of desktops.
    if (protocol::ascii_lower(*v).find("gamescope") != std::string::npos) return Platform::SteamDeck;
  }
  return Platform::Linux;
}

// Platform first, then vendor id, then words in the name. On a Steam Deck even an external pad
// gets the Deck's kind; an unlisted vendor falls through to the name.
PadKind classify_pad(std::string_view name, std::optional<std::uint16_t> vendor, Platform platform) {
  if (platform == Platform::SteamDeck) return PadKind::SteamDeck;
  if (vendor) {
    switch (*vendor) {
      case 0x045E: return PadKind::Xbox;
      case 0x054C: return PadKind::PlayStation;
      case 0x057E: return PadKind::Nintendo;
      case 0x28DE: return PadKind::SteamDeck;
      default: break;
    }
  }
  const std::string lowered = protocol::ascii_lower(name);
  struct Family {
    PadKind kind;
    std::array<std::string_view, 6> words;
  };
  // Families are tried in this order, so a name holding both "steam" and "xbox" is a SteamDeck
  // pad. Shorter word lists are filled up with empty views.
  static constexpr Family kFamilies[] = {
      {PadKind::PlayStation, {"dualsense", "dualshock", "playstation", "ps4", "ps5", "sony"}},
      {PadKind::Nintendo, {"nintendo", "switch", "joy-con", "pro controller"}},
      {PadKind::SteamDeck, {"steam", "valve", "jupiter", "galileo"}},
      {PadKind::Xbox, {"xbox", "xinput", "microsoft"}},
  };
  for (const Family& f : kFamilies) {
    for (std::string_view w : f.words) {
      // find() on an empty word matches at 0, so without the emptiness test every name that
      // reached Nintendo's two unused slots would be classified as Nintendo.
      if (!w.empty() && lowered.find(w) != std::string::npos) return f.kind;
    }
  }
  return PadKind::Generic;
}

std::string clean_pad_name(std::string_view raw) {
  const std::string text = core::utf8_lossy(raw);
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size() && chars < 64;) {
    // The text was made valid UTF-8 above, so a whole character can be copied or skipped by its
    // length, and a length of 2 means that the byte at i + 1 exists.
    const std::size_t len = core::utf8_scan(text, i).len;
    const auto c = static_cast<unsigned char>(text[i]);
    // C0 controls and DEL; C1 controls are U+0080–U+009F (0xC2 0x80–0x9F).
    const bool control = (len == 1 && (c < 0x20 || c == 0x7F)) ||
                         (len == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0);
    // Only kept characters count towards the 64, so dropped controls don't shorten the name.
    if (!control) {
      out.append(text, i, len);
      ++chars;
    }
    i += len;
  }
  return out;
}

GlyphStyle choose_glyphs(net::ButtonGlyphs setting, const PadInfo& pad, Platform platform) {
  switch (setting) {
    case net::ButtonGlyphs::Xbox: return GlyphStyle::Xbox;
    case net::ButtonGlyphs::PlayStation: return GlyphStyle::PlayStation;
    case net::ButtonGlyphs::Nintendo: return GlyphStyle::Nintendo;
    case net::ButtonGlyphs::SteamDeck: return GlyphStyle::SteamDeck;
    case net::ButtonGlyphs::Auto: break;
  }
  // The cast needs PadKind and GlyphStyle to list the same families in the same order, Xbox = 0 to
  // Generic = 4; reordering one alone would mislabel buttons.
  if (pad.connected && pad.kind) return static_cast<GlyphStyle>(*pad.kind);
  return platform == Platform::SteamDeck ? GlyphStyle::SteamDeck : GlyphStyle::Xbox;
}

void track_pads(engine::Res<engine::Gamepads> pads, engine::Res<PlatformInfo> platform, engine::ResMut<PadInfo> info) {
  if (pads->pads.empty()) {
    // Clearing the connected flag makes the disconnect message appear once rather than every frame
    // without a pad.
    if (info.read().connected) {
      core::tagged("input", "controller scollegato");
      info->name.clear();
      info->connected = false;
      info->kind.reset();
    }
    return;
  }
  const engine::Gamepad& first = pads->pads.front();
  // Cleaned before it is compared with the stored name, which is also clean; a raw name with a
  // control character would look new every frame.
  std::string name = clean_pad_name(first.name);
  const PadKind kind = classify_pad(name, first.vendor_id, platform->platform);
  if (info.read().connected && info.read().name == name && info.read().kind == kind) return;
  // A change of kind alone is stored below without a log line.
  if (!info.read().connected || info.read().name != name) {
    core::tagged("input", "controller: \"{}\" → glifi {}", name, pad_kind_name(kind));
  }
  info->name = std::move(name);
  info->connected = true;
  info->kind = kind;
}

}  // namespace quarn::input
