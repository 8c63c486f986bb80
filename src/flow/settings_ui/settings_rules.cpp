/*
 * Holds the rules behind the settings screen, apart from its widgets: how values step, which
 * options a choice offers, how values read as text, and what a SettingsAction does.
 * apply_settings_action changes the settings, bindings, page and open choice through its
 * ActionTarget and returns flags that tell the caller to save, that bindings changed, or that the
 * panel closes; it saves nothing itself. Options and knobs are addressed by position, so the label
 * tables, the field tables and the enum casts have to keep the same order.
 */
#include "flow/settings_ui/settings_rules.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "quarn/core/log.hpp"

namespace quarn::game::settings_ui {
namespace {

using input::InputAction;
using input::InputBinding;

// Slot 1 takes controller bindings; with another slot value the test accepts everything that is
// not a controller binding.
bool in_slot(const InputBinding& b, std::uint8_t slot) { return b.is_gamepad() == (slot == 1); }

// Rounds to the nearest multiple of `step` and clamps afterwards, so the ends of the range come
// out exactly as given. NaN would pass through both, which is why the callers replace non-finite
// values first.
float snap(float value, float step, float lo, float hi) {
  return std::clamp(std::round(value / step) * step, lo, hi);
}

// Indexed by knob number, in the same order as the fields in knob_level.
constexpr std::array<std::string_view, 10> kKnobLabels = {
    "Foliage — tree distance & density (CPU, RAM, draw calls)",
    "Terrain detail — chunks in view (CPU, RAM)",
    "Unit & building distance — GLB rigs kept alive (CPU, RAM)",
    "Volumetric clouds — fullscreen raymarch (GPU)",
    "Sky detail — per-pixel weather field (GPU)",
    "Water — waves & foam (GPU)",
    "Ground detail — grass, sand, rock up close (GPU)",
    "God rays & lens flare — fullscreen pass (GPU)",
    "Sun shadows — cascades, resolution & softness (GPU)",
    "Ambient occlusion — contact shadows in creases (GPU)",
};

}  // namespace

float step_volume(float value, int delta) {
  // Snapped to tenths: repeated steps must land on 0 and 1 exactly, not 1.5e-8 away.
  const float v = std::isfinite(value) ? value : 0.0f;
  // A value off the grid joins it at the first step: 0.72 with delta 1 becomes 0.82 and then 0.8.
  // A non-finite value counts as 0.
  return snap(v + static_cast<float>(delta) * 0.1f, 0.1f, 0.0f, 1.0f);
}

// Moves in steps of 0.05 between 0.6 and 2.5; a further + at 2.5 changes nothing. A non-finite
// scale restarts from 1, the neutral size, not from 0.
float step_ui_scale(float value, int delta) {
  const float v = std::isfinite(value) ? value : 1.0f;
  return snap(v + static_cast<float>(delta) * 0.05f, 0.05f, 0.6f, 2.5f);
}

// Each index has its own step and range: the speeds 0 to 2, the stick deadzone at 3, and the zoom
// smoothing for anything above. A non-finite value counts as 0, which for a speed ends at the
// lower limit 0.25 in either direction.
float step_control(std::uint8_t index, float value, int delta) {
  const float d = static_cast<float>(delta);
  const float v = std::isfinite(value) ? value : 0.0f;
  switch (index) {
    case 0:
    case 1:
    // Counts in quarters, which a float holds exactly: 1.3 with delta 1 gives 1.55, times 4 is
    // 6.2, rounded 6, so 1.5.
    case 2: return std::clamp(std::round((v + d * 0.25f) * 4.0f) * 0.25f, 0.25f, 3.0f);
    case 3: return snap(v + d * 0.05f, 0.05f, 0.05f, 0.4f);
    default: return snap(v + d * 0.1f, 0.1f, 0.0f, 0.9f);
  }
}

// Returns a reference into `g`, so the caller can write the level through it as long as `g` lives.
// A knob above 9 is taken as 9, which keeps the index inside the table.
std::uint8_t& knob_level(net::GraphicsConfig& g, std::uint8_t knob) {
  std::uint8_t* fields[] = {&g.foliage, &g.terrain,       &g.entities, &g.clouds,  &g.sky_detail,
                            &g.water,   &g.ground_detail, &g.god_rays, &g.shadows, &g.ssao};
  return *fields[std::min<std::size_t>(knob, 9)];
}

std::string_view knob_label(std::uint8_t knob) { return kKnobLabels[std::min<std::size_t>(knob, 9)]; }

std::string_view knob_level_name(std::uint8_t knob, std::uint8_t level) {
  static constexpr std::string_view kNames[] = {"Potato", "Low", "Medium", "High", "Ultra"};
  // Clouds, god rays, shadows and ambient occlusion: at level 0 these read "Off", the other knobs
  // "Potato". A level above 4 reads "Ultra".
  const bool effect = knob == 3 || knob == 7 || knob == 8 || knob == 9;
  if (level == 0 && effect) return "Off";
  return kNames[std::min<std::uint8_t>(level, 4)];
}

// Starts with the empty entry that stands for the native size, then adds the listed sizes that fit
// in both width and height. A 2560 × 1440 monitor gets six sizes, up to its own, and so seven
// entries; 3440 × 1440 is left out for its width.
std::vector<Resolution> resolution_choices(std::uint32_t mw, std::uint32_t mh) {
  static constexpr std::pair<std::uint32_t, std::uint32_t> kSizes[] = {
      {1280, 720},  {1366, 768},  {1600, 900},  {1920, 1080}, {2048, 1152},
      {2560, 1440}, {2880, 1620}, {3200, 1800}, {3440, 1440}, {3840, 2160},
  };
  std::vector<Resolution> out{std::nullopt};
  for (const auto& s : kSizes) {
    if (s.first <= mw && s.second <= mh) out.emplace_back(s);
  }
  return out;
}

// A size that is not in the list gives 0, the same as the native entry that resolution_choices
// puts first. An empty list gives 0 too, so callers must check the index before using it.
std::size_t resolution_index(const ResolutionChoices& choices, const Resolution& current) {
  for (std::size_t i = 0; i < choices.entries.size(); ++i) {
    if (choices.entries[i] == current) return i;
  }
  return 0;
}

std::string_view choice_label(ChoiceKind kind) {
  switch (kind) {
    case ChoiceKind::Preset: return "Graphics preset";
    case ChoiceKind::AntiAliasing: return "Anti-aliasing";
    case ChoiceKind::DisplayMode: return "Display mode";
    case ChoiceKind::Resolution: return "Resolution — windowed & fullscreen only";
    case ChoiceKind::InputScheme: return "Input scheme — Auto switches as soon as you touch a keyboard or a pad";
    case ChoiceKind::Glyphs: return "Controller button names — same positions, different labels";
  }
  return "";
}

// The position of a text is the index that Tag::Choose sends back and casts to the enum, so the
// texts must follow the order of the enumerators.
std::vector<std::string> option_texts(ChoiceKind kind, const ResolutionChoices& choices) {
  switch (kind) {
    case ChoiceKind::Preset: return {"Potato", "Low", "Medium", "High", "Ultra"};
    case ChoiceKind::AntiAliasing: return {"Off", "FXAA (cheap)", "TAA (best)"};
    case ChoiceKind::DisplayMode: return {"Windowed", "Borderless", "Fullscreen"};
    case ChoiceKind::Resolution: {
      std::vector<std::string> out;
      for (const Resolution& r : choices.entries) {
        out.push_back(r ? fmt::format("{} × {}", r->first, r->second) : std::string("Native"));
      }
      // Keeps one row in the list even before there are entries. Choosing it leaves the resolution
      // as it is, because index 0 fails the size check in apply_settings_action.
      if (out.empty()) out.emplace_back("Native");
      return out;
    }
    case ChoiceKind::InputScheme: return {"Auto (switch on use)", "Keyboard & mouse", "Controller"};
    case ChoiceKind::Glyphs:
      return {"Auto (detected)", "Xbox (A / B / X / Y)", "PlayStation (✕ / ○ / □ / △)", "Nintendo (B / A / Y / X)",
              "Steam Deck"};
  }
  return {};
}

// The reverse of Tag::Choose: turns the stored value into an option index. A custom preset has no
// row of its own, hence the empty result.
std::optional<std::uint8_t> current_option(ChoiceKind kind, const net::Settings& s, const ResolutionChoices& choices) {
  switch (kind) {
    case ChoiceKind::Preset:
      if (s.graphics.preset == net::GraphicsPreset::Custom) return std::nullopt;
      return static_cast<std::uint8_t>(s.graphics.preset);
    case ChoiceKind::AntiAliasing: return static_cast<std::uint8_t>(s.graphics.aa);
    case ChoiceKind::DisplayMode: return static_cast<std::uint8_t>(s.graphics.display_mode);
    case ChoiceKind::Resolution: return static_cast<std::uint8_t>(resolution_index(choices, s.graphics.resolution));
    case ChoiceKind::InputScheme: return static_cast<std::uint8_t>(s.controls.scheme);
    case ChoiceKind::Glyphs: return static_cast<std::uint8_t>(s.controls.glyphs);
  }
  return std::nullopt;
}

// Custom is answered first because it has no option index, and a resolution is read straight from
// its entry. The other kinds look up their option text, and an index past the end gives an empty
// string.
std::string choice_value_text(ChoiceKind kind, const net::Settings& s, const ResolutionChoices& choices) {
  if (kind == ChoiceKind::Preset && s.graphics.preset == net::GraphicsPreset::Custom) return "Custom";
  if (kind == ChoiceKind::Resolution) {
    const std::size_t i = resolution_index(choices, s.graphics.resolution);
    if (i < choices.entries.size() && choices.entries[i]) {
      return fmt::format("{} × {}", choices.entries[i]->first, choices.entries[i]->second);
    }
    return "Native";
  }
  const std::vector<std::string> options = option_texts(kind, choices);
  const auto i = current_option(kind, s, choices);
  return i && *i < options.size() ? options[*i] : std::string();
}

std::string control_value_text(std::uint8_t index, const net::ControlsConfig& c) {
  switch (index) {
    case 0: return fmt::format("{:.2f}×", c.pan_speed);
    case 1: return fmt::format("{:.2f}×", c.zoom_speed);
    case 2: return fmt::format("{:.2f}×", c.rotate_speed);
    case 3: return fmt::format("{:.0f}%", std::round(c.deadzone * 100.0f));
    default:
      // The small threshold lets a value that is only nearly 0 read "Off" instead of "0%".
      if (c.zoom_smoothing <= 0.001f) return "Off";
      return fmt::format("{:.0f}%", std::round(c.zoom_smoothing * 100.0f));
  }
}

std::string volume_text(float volume) { return fmt::format("{:.0f}%", std::round(volume * 100.0f)); }

// Joins the labels of the slot's bindings: labels X and Y in slot 0 give "KB  X / Y". An action
// without an entry and one without bindings for this device both show a dash.
std::string binding_box_text(const input::Bindings& bindings, InputAction action, std::uint8_t slot,
                             input::GlyphStyle glyphs) {
  std::string labels;
  if (const auto* list = bindings.find(action)) {
    for (const InputBinding& b : *list) {
      if (!in_slot(b, slot)) continue;
      if (!labels.empty()) labels += " / ";
      labels += input::binding_label(b, glyphs);
    }
  }
  if (labels.empty()) labels = "—";
  return fmt::format("{}  {}", slot == 1 ? "PAD" : "KB", labels);
}

// Finds the next action in listing order that shares a binding of this slot with `action`. Passing
// the previous result as `from` continues the search behind it, so repeated calls walk through the
// conflicts until the result is empty. `from` must be in the listing, since the search steps one
// past its position.
std::optional<InputAction> next_conflicting_action(const input::Bindings& bindings, InputAction action,
                                                   std::uint8_t slot, std::optional<InputAction> from) {
  const auto* mine = bindings.find(action);
  if (!mine) return std::nullopt;
  const auto& order = input::listing_order();
  auto it = order.begin();
  if (from) it = std::next(std::find(order.begin(), order.end(), *from));
  for (; it != order.end(); ++it) {
    if (*it == action) continue;
    const auto* theirs = bindings.find(*it);
    if (!theirs) continue;
    for (const InputBinding& a : *mine) {
      if (!in_slot(a, slot)) continue;
      if (std::find(theirs->begin(), theirs->end(), a) != theirs->end()) return *it;
    }
  }
  return std::nullopt;
}

// The tag decides how `a` and `b` are read. Steps, flags, choices and resets ask for a save;
// opening a list, starting a rebind and moving between pages change only the state of the screen
// and do not.
ActionResult apply_settings_action(const SettingsAction& action, ActionTarget t) {
  using Tag = SettingsAction::Tag;
  ActionResult r;
  net::GraphicsConfig& g = t.settings.graphics;
  net::ControlsConfig& c = t.settings.controls;
  // Only the sign counts, so 0 steps up like 1.
  const int delta = action.a < 0 ? -1 : 1;
  switch (action.tag) {
    case Tag::Quality: {
      std::uint8_t& level = knob_level(g, action.b);
      // Computed as int, so that lowering level 0 gives -1 and is clamped to 0 instead of wrapping
      // to 255.
      level = static_cast<std::uint8_t>(std::clamp(static_cast<int>(level) + delta, 0, 4));
      // Has to follow the change, so that the preset is matched against the new levels.
      net::match_preset(g);
      r.save = true;
      break;
    }
    case Tag::ToggleFlag:
      if (action.a == 0) g.bloom = !g.bloom;
      else if (action.a == 1) g.rain = !g.rain;
      else g.vsync = !g.vsync;
      net::match_preset(g);
      r.save = true;
      break;
    case Tag::ToggleChoice: {
      const auto kind = static_cast<std::uint8_t>(action.a);
      // Pressing the open choice closes it, and pressing another replaces it, so at most one list
      // is open.
      t.open.kind = t.open.kind == kind ? kNoChoice : kind;
      break;
    }
    case Tag::Choose: {
      // A negative `a` turns into 128 or more here, which the enum cases below reject by their
      // upper bounds.
      const auto index = static_cast<std::uint8_t>(action.a);
      switch (static_cast<ChoiceKind>(action.b)) {
        case ChoiceKind::Preset:
          if (index <= 4) net::apply_preset(g, static_cast<net::GraphicsPreset>(index));
          break;
        case ChoiceKind::AntiAliasing:
          if (index <= 2) {
            g.aa = static_cast<net::AntiAliasing>(index);
            net::match_preset(g);
          }
          break;
        case ChoiceKind::DisplayMode:
          if (index <= 2) g.display_mode = static_cast<net::DisplayMode>(index);
          break;
        case ChoiceKind::Resolution:
          // Stores the size itself, not its index, so the setting keeps its meaning when the list
          // changes; the native entry is stored as an empty value.
          if (index < t.choices.entries.size()) g.resolution = t.choices.entries[index];
          break;
        case ChoiceKind::InputScheme:
          if (index <= 2) c.scheme = static_cast<net::InputScheme>(index);
          break;
        case ChoiceKind::Glyphs:
          if (index <= 4) c.glyphs = static_cast<net::ButtonGlyphs>(index);
          break;
      }
      // Choosing closes the list and asks for a save even when the index was out of range and
      // changed nothing.
      t.open.kind = kNoChoice;
      r.save = true;
      break;
    }
    case Tag::Volume: {
      float& v = (action.b & 1u) ? t.settings.sfx_volume : t.settings.music_volume;
      v = step_volume(v, delta);
      r.save = true;
      break;
    }
    case Tag::UiScale:
      g.ui_scale = step_ui_scale(g.ui_scale, delta);
      r.save = true;
      break;
    case Tag::UseRecommended:
      net::apply_preset(g, t.recommended);
      core::tagged("gfx", "preset consigliato applicato: {}", net::preset_name(t.recommended));
      r.save = true;
      break;
    case Tag::ToggleControlFlag:
      if (action.a & 1) c.snap_to_targets = !c.snap_to_targets;
      else c.edge_pan = !c.edge_pan;
      r.save = true;
      break;
    case Tag::ControlValue: {
      float* values[] = {&c.pan_speed, &c.zoom_speed, &c.rotate_speed, &c.deadzone, &c.zoom_smoothing};
      // The limited index picks both the field and its step rule, so the two cannot disagree.
      const std::uint8_t i = std::min<std::uint8_t>(action.b, 4);
      *values[i] = step_control(i, *values[i], delta);
      r.save = true;
      break;
    }
    case Tag::Rebind:
      // Only notes which action and slot wait for input, and since when; the bindings stay as they
      // are here.
      t.rebinding = Rebinding{t.now, static_cast<InputAction>(action.a), static_cast<std::uint8_t>(action.b ? 1 : 0)};
      break;
    case Tag::ResetAction: {
      const auto a = static_cast<InputAction>(action.a);
      t.bindings.map[a] = input::default_list(a);
      // The settings hold their own copy of the bindings, so it is derived anew from the live map
      // after the change.
      c.bindings = input::bindings_to_settings(t.bindings);
      r.save = r.bindings = true;
      break;
    }
    case Tag::ResetAllBindings:
      t.bindings = input::default_bindings();
      c.bindings.clear();
      r.save = r.bindings = true;
      break;
    // Writing the page is enough: rebuild_panel notices the difference and draws the new one.
    case Tag::Page: t.page.page = static_cast<std::uint8_t>(action.a); break;
    case Tag::Back:
      // Leaves a subpage for page 0 first; only on page 0 does it report that the panel should
      // close.
      if (t.page.page != 0) t.page.page = 0;
      else r.closed = true;
      break;
  }
  return r;
}

}  // namespace quarn::game::settings_ui
