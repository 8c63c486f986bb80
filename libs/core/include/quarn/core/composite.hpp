#pragma once
// Composite models: a thing of the world put together from parts (models,
// lights, emitters, sockets, colliders, ground patches, scatter areas) around a
// pivot, recolourable through slots and palettes. One composite is one JSON
// file, read strictly (unknown keys skipped, repeated keys refused, positioned
// error texts) and written as two-space pretty JSON with no final newline.
// Plain values; the functions keep no state and may run on any thread.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quarn/core/result.hpp"
#include "quarn/core/vec.hpp"

namespace quarn::core {

using Color = std::array<float, 4>;  // red, green, blue, alpha

inline constexpr std::uint32_t kCompositeVersion = 1;
// A file with more parts is refused: each part becomes entities in every copy.
inline constexpr std::size_t kMaxCompositeParts = 4096;

struct SlotDef {
  std::string name;
  Color color{};
  bool operator==(const SlotDef&) const = default;
};

struct PaletteDef {
  std::string name;
  std::map<std::string, Color> overrides;  // ordered by the names' bytes
  bool operator==(const PaletteDef&) const = default;
};

struct TintDef {
  std::string material;
  std::optional<std::string> slot;
  std::optional<Color> color;
  bool operator==(const TintDef&) const = default;
};

enum class ColliderShape : std::uint8_t { Box, Cylinder, Sphere };

struct ModelPart {
  std::string model;  // asset path of a .glb
  std::vector<TintDef> tints;
  std::optional<std::string> texture;  // loaded as "textures/{}.png"
  bool operator==(const ModelPart&) const = default;
};
struct LightPart {
  Vec3f color{1.0f, 0.85f, 0.6f};
  float intensity = 200000.0f;
  float range = 12.0f;
  bool shadows = false;
  bool operator==(const LightPart&) const = default;
};
struct EmitterPart {
  std::string effect;
  Color color{1, 1, 1, 1};
  float rate = 1.0f;
  bool operator==(const EmitterPart&) const = default;
};
struct SocketPart {
  bool operator==(const SocketPart&) const = default;
};
struct ColliderPart {
  ColliderShape shape = ColliderShape::Box;  // size: the part's scale
  bool operator==(const ColliderPart&) const = default;
};
struct GroundPart {
  std::string surface;
  float edge_fade = 0.4f;
  bool operator==(const GroundPart&) const = default;
};
struct ScatterPart {
  std::string prop;
  float density = 12.0f;
  float height = 0.55f;
  float jitter = 0.6f;
  float stiffness = 0.15f;
  float row_pitch = 0.0f;
  bool operator==(const ScatterPart&) const = default;
};

// Index order is the kinds' numbering in files.
using PartKind = std::variant<ModelPart, LightPart, EmitterPart, SocketPart, ColliderPart, GroundPart, ScatterPart>;

struct PartDef {
  std::string name;
  std::optional<std::size_t> parent;  // index into the composite's parts
  Vec3f translation{0.0f};
  Quat rotation{0, 0, 0, 1};
  Vec3f scale{1.0f};
  PartKind kind;
  bool operator==(const PartDef&) const = default;
};

struct CompositeDef {
  std::uint32_t version = kCompositeVersion;
  std::string name;
  Vec3f origin{0.0f};
  std::vector<SlotDef> slots;
  std::vector<PaletteDef> palettes;
  std::vector<PartDef> parts;
  bool operator==(const CompositeDef&) const = default;
};

// "assets/composites/{stem}.json".
std::filesystem::path composite_path(std::string_view stem);

// Reads through the asset reader (bundle first, then the file system).
Result<CompositeDef> parse_composite(const std::filesystem::path& path);
Result<CompositeDef> parse_composite_text(std::string_view bytes);

std::string composite_to_json_text(const CompositeDef& def);
// Creates the missing folders, then replaces the file atomically.
Status composite_to_json(const std::filesystem::path& path, const CompositeDef& def);

}  // namespace quarn::core
