#pragma once
// The synthetic models of the asset tree: characters on one shared skeleton
// with the bone names the unit rigs expect, their animation clips, tools and
// goods, rocks, building models with the material names the composites tint
// ("Wall", "Roof", "Trim"), the two building fallbacks, the 21 tree models
// and the shared texture atlas (colour swatches: green leaves, brown bark,
// stone, cloth ...), all small procedural meshes written as GLB; and the
// interface's building icons (icons.hpp) and three colour-grading tables
// (".cube" text).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "quarn/core/result.hpp"

namespace quarn::modelgen {

inline constexpr std::string_view kAtlasPath = "textures/PolygonFantasyKingdom_Texture_01_A.png";

enum class Character : std::uint8_t { King, PeasantMale, PeasantFemale };

// The tree models in catalogue order: file stem, category (0 living, 1 dead,
// 2 stump) and the thin and large flags.
struct TreeModelFile {
  std::string_view name;
  std::uint8_t category;
  bool thin;
  bool large;
};
const std::vector<TreeModelFile>& tree_model_files();
inline constexpr std::string_view kTreeFolder = "models/nature/trees";

// The clips under "animations/", by file stem.
const std::vector<std::string_view>& animation_names();
// Bones of the shared skeleton, parents first, and those of the upper body.
const std::vector<std::string_view>& bone_names();
bool is_upper_body_bone(std::string_view name);

// The tools and goods a unit holds, by their path in the assets folder.
const std::vector<std::string_view>& item_model_paths();

std::vector<std::uint8_t> atlas_png();
core::Result<std::vector<std::uint8_t>> character_glb(Character c);
core::Result<std::vector<std::uint8_t>> animation_glb(std::string_view name);
core::Result<std::vector<std::uint8_t>> tree_glb(const TreeModelFile& tree);
core::Result<std::vector<std::uint8_t>> item_glb(std::string_view path);

// The colour-grading tables: the village by day and by night, the planet seen
// from space. `grade` maps a display (sRGB-encoded) colour in 0..1.
enum class GradingLook : std::uint8_t { Day, Night, Space };
struct GradingTable {
  GradingLook look;
  std::string_view path;   // in the assets folder
  std::string_view title;
};
inline constexpr int kGradingTableSize = 17;
const std::vector<GradingTable>& grading_tables();
glm::vec3 grade(GradingLook look, glm::vec3 display_colour);
std::string grading_cube(const GradingTable& table);

struct ModelSummary {
  std::size_t models = 0;
  std::size_t animations = 0;
};

// Writes every file under out_dir (an assets folder), replacing what is there;
// without a sync per file, as generated output that a run makes again.
core::Result<ModelSummary> write_models(const std::filesystem::path& out_dir);

}  // namespace quarn::modelgen
