/*
 * Works out which graphics settings are forced for a single run and applies them over the loaded
 * ones. The command line is asked first and the environment value second, both through the same
 * name parser. The stored configuration is copied before anything changes, so the two versions can
 * be compared and kept side by side.
 */
#include "world/graphics/preset_override.hpp"

#include <algorithm>

#include "quarn/protocol/text.hpp"

namespace quarn::plugins::graphics {

std::optional<net::GraphicsPreset> parse_preset_name(std::string_view name) {
  const std::string n = protocol::ascii_lower(protocol::trim_white(name));
  if (n == "potato") return net::GraphicsPreset::Potato;
  if (n == "low") return net::GraphicsPreset::Low;
  if (n == "med" || n == "medium") return net::GraphicsPreset::Medium;
  if (n == "high") return net::GraphicsPreset::High;
  if (n == "ultra") return net::GraphicsPreset::Ultra;
  return std::nullopt;
}

std::optional<net::GraphicsPreset> preset_override(const std::vector<std::string>& args,
                                                   const std::optional<std::string>& env_value) {
  auto it = std::find(args.begin(), args.end(), "--preset");
  if (it != args.end() && std::next(it) != args.end()) {
    // An unknown name after "--preset" isn't an error: the environment value gets its turn. Later
    // "--preset" arguments are not looked at.
    if (auto p = parse_preset_name(*std::next(it))) return p;
  }
  if (env_value) return parse_preset_name(*env_value);
  return std::nullopt;
}

void apply_run_overrides(net::Settings& settings, const std::vector<std::string>& args,
                         const std::optional<std::string>& env_value) {
  const net::GraphicsConfig stored = settings.graphics;
  if (auto preset = preset_override(args, env_value)) net::apply_preset(settings.graphics, *preset);
  if (std::find(args.begin(), args.end(), "--windowed") != args.end()) {
    settings.graphics.display_mode = net::DisplayMode::Windowed;
  }
  // Set only on a real difference: forcing what is already stored leaves run_only as it was.
  if (!(settings.graphics == stored)) settings.run_only = net::Settings::RunOnlyGraphics{stored, settings.graphics};
}

}  // namespace quarn::plugins::graphics
