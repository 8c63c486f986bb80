#pragma once
// The 21 shared tree models: their table, loading one model from its binary
// glTF bytes (scaled to unit height, each vertex classed as foliage or bark
// by the colour atlas), the impostor bake (one 64x64 card picture with its mip
// chain per model, from a 256x256 orthographic front view), and the store
// that publishes all of it. Pure functions apart from the reads of
// load_tree_model_store; safe on any thread.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "quarn/core/result.hpp"

namespace quarn::plugins::tree_models {

enum class TreeModelKind : std::uint8_t { Living = 0, Dead = 1, Stump = 2 };

struct TreeModelEntry {
  std::string_view name;  // file stem
  TreeModelKind kind;
  bool slender;
  bool large;
};

inline constexpr std::array<TreeModelEntry, 21> kTreeModelTable{{
    {"SM_Generic_Tree_01", TreeModelKind::Living, false, false},
    {"SM_Generic_Tree_03", TreeModelKind::Living, false, false},
    {"SM_Generic_Tree_04", TreeModelKind::Living, false, false},
    {"SM_Env_Tree_Round_01", TreeModelKind::Living, false, false},
    {"SM_Env_Tree_Round_02", TreeModelKind::Living, false, false},
    {"SM_Env_Tree_Round_03", TreeModelKind::Living, false, false},
    {"SM_Env_Tree_Round_04", TreeModelKind::Living, false, false},
    {"SM_Env_Tree_Large_01", TreeModelKind::Living, false, true},
    {"SM_Env_Tree_Large_02", TreeModelKind::Living, false, true},
    {"SM_Env_Tree_Thin_01", TreeModelKind::Living, true, false},
    {"SM_Env_Tree_Thin_02", TreeModelKind::Living, true, false},
    {"SM_Env_Tree_Thin_03", TreeModelKind::Living, true, false},
    {"SM_Env_Tree_Thin_04", TreeModelKind::Living, true, false},
    {"SM_Env_Tree_Thin_05", TreeModelKind::Living, true, false},
    {"SM_Generic_Tree_02", TreeModelKind::Living, true, false},
    {"SM_Env_Tree_Dead_01", TreeModelKind::Dead, false, false},
    {"SM_Env_Tree_Dead_02", TreeModelKind::Dead, false, false},
    {"SM_Env_Tree_Dead_03", TreeModelKind::Dead, false, false},
    {"SM_Generic_TreeDead_01", TreeModelKind::Dead, false, false},
    {"SM_Env_Tree_Dead_04", TreeModelKind::Dead, false, true},
    {"SM_Generic_TreeStump_01", TreeModelKind::Stump, false, false},
}};

// Asset paths (relative to the asset root).
inline constexpr std::string_view kTreeFolder = "models/nature/trees";
inline constexpr std::string_view kTreeAtlasPath = "textures/PolygonFantasyKingdom_Texture_01_A.png";
std::string tree_model_path(const TreeModelEntry& entry);

// What one tree file may hold: the bake runs before the first frame, its cost
// grows with the triangles.
inline constexpr std::size_t kMaxTreeFileBytes = std::size_t{16} << 20;
inline constexpr std::uint64_t kMaxTreeVertices = 200'000;

inline constexpr std::uint32_t kImpostorSize = 64;
inline constexpr std::uint32_t kImpostorMips = 7;
inline constexpr std::uint32_t kBakeSize = 256;

// The colour atlas as 8-bit RGB rows, top first.
struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;
  std::array<std::uint8_t, 3> texel(glm::vec2 uv) const;
};

struct TreeModel {
  std::vector<glm::vec3> positions;
  std::vector<glm::vec3> normals;
  std::vector<glm::vec2> uvs;
  std::vector<float> wind_weights;  // 0 on bark; rises with height on foliage
  std::vector<float> leaf;          // 0 bark, 0.5 foliage of a slender model, 1 other foliage
  std::vector<std::uint32_t> indices;
  glm::vec3 min{0.0f};
  glm::vec3 max{0.0f};
  bool slender = false;
  bool large = false;
};

// Whether a colour of the atlas is foliage (green enough).
bool is_foliage(std::array<std::uint8_t, 3> rgb);
// The wind weight of a foliage vertex at height fraction h.
float foliage_wind_weight(float h);

// One model from its GLB bytes; an error names what is wrong (too large, not
// a model, not finite once scaled to unit height).
core::Result<TreeModel> load_tree_model(std::span<const std::uint8_t> glb, const TreeModelEntry& entry,
                                        const RgbImage* texture);

// w x h pixels of five floats (r, g, b, a, depth).
struct ImpostorBuffer {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<float> pixels;
};
ImpostorBuffer halve_impostor_buffer(const ImpostorBuffer& in);
// The picture of one model at kBakeSize (depth test, no lighting).
ImpostorBuffer rasterize_impostor(const TreeModel& model, const RgbImage* texture);
// The impostor array: layer-major, each layer's mips from 64 down to 1, RGBA8.
std::vector<std::uint8_t> bake_impostors(std::span<const TreeModel> models, const RgbImage* texture);
inline constexpr std::size_t kImpostorLayerBytes = 5461 * 4;

struct TreeModelStore {
  std::vector<TreeModel> models;
  std::vector<std::uint16_t> broadleaf, large, slender, dead, dead_large;
  std::uint16_t stump = 0;
  std::vector<std::uint8_t> impostor_pixels;
  std::uint32_t impostor_size = kImpostorSize;
  std::uint32_t impostor_layers = 0;
  std::uint32_t impostor_mips = kImpostorMips;
};

// Reads every model and the atlas through `read` (asset path -> bytes), bakes
// the impostors, and fills the lists. A model that cannot be loaded logs
// "[tree_models] ERRORE nel caricare {}" and keeps an empty slot.
using ReadAsset = std::function<core::Result<std::vector<std::uint8_t>>(std::string_view path)>;
TreeModelStore load_tree_model_store(const ReadAsset& read);

}  // namespace quarn::plugins::tree_models
