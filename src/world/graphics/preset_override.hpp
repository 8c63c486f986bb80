#pragma once
// The graphics preset forced for one run: the value after the first
// "--preset", else QUARN_PRESET, when it names a preset ("potato", "low",
// "med"/"medium", "high", "ultra"; trimmed, any ASCII case).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.hpp"

namespace quarn::plugins::graphics {

std::optional<net::GraphicsPreset> parse_preset_name(std::string_view name);
std::optional<net::GraphicsPreset> preset_override(const std::vector<std::string>& args,
                                                   const std::optional<std::string>& env_value);

// Applies this run's overrides to loaded settings: the forced preset and
// "--windowed". What they change is marked run-only (Settings::run_only), so
// a later save keeps the stored values.
void apply_run_overrides(net::Settings& settings, const std::vector<std::string>& args,
                         const std::optional<std::string>& env_value);

}  // namespace quarn::plugins::graphics
