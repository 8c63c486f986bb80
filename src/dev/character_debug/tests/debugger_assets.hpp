#pragma once
// The synthetic assets the debugger's tests load: the three characters, the
// nine clips and the first three tools (the rocks are left out: a missing
// model is reported and never shown).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "quarn/core/file_io.hpp"
#include "quarn/modelgen/models.hpp"

namespace quarn::plugins::character_debug::testing {

inline void write_debugger_assets(const std::filesystem::path& assets) {
  using modelgen::Character;
  const std::pair<Character, const char*> characters[] = {{Character::King, "king"},
                                                          {Character::PeasantMale, "peasant_male"},
                                                          {Character::PeasantFemale, "peasant_female"}};
  for (const auto& [c, name] : characters) {
    ASSERT_TRUE(core::write_file(assets / "models/characters" / (std::string(name) + ".glb"), *modelgen::character_glb(c)));
  }
  for (std::string_view clip : modelgen::animation_names()) {
    ASSERT_TRUE(core::write_file(assets / "animations" / (std::string(clip) + ".glb"), *modelgen::animation_glb(clip)));
  }
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string_view path = modelgen::item_model_paths()[i];
    ASSERT_TRUE(core::write_file(assets / path, *modelgen::item_glb(path)));
  }
}

}  // namespace quarn::plugins::character_debug::testing
