#pragma once
// Writing a planet into its output folder without ever mixing two planets:
// the planet is written into a fresh hidden folder beside the target and moved
// into place only when complete, so a failed or interrupted run leaves the
// target as it was.

#include <filesystem>

#include "quarn/core/result.hpp"
#include "quarn/worldgen/planet.hpp"

namespace quarn::worldgen {

// The target must be missing or empty. With `replace` it may also hold a
// planet (only "atlas" and "composites"), which is replaced whole; a folder
// holding anything else is never replaced, so a mistyped path cannot delete
// unrelated files.
core::Result<PlanetSummary> write_planet_folder(const std::filesystem::path& out_dir, const PlanetOptions& options,
                                                bool replace);

}  // namespace quarn::worldgen
