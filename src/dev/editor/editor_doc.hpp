#pragma once
// The editor's one document and its undo history. Panels, hotkeys and the
// modal transform edit `Doc` in place; `track_history` turns every observed
// change of the definition into an undo step (one step per open gesture).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "quarn/core/composite.hpp"

namespace quarn::plugins::editor {

enum class ModalKind : std::uint8_t { Move, Rotate, Scale };
enum class Axis : std::uint8_t { X, Y, Z };

// A keyboard-driven transform in progress and what it captured at its start.
struct ModalState {
  ModalKind kind = ModalKind::Move;
  bool axis_locked = false;
  Axis axis = Axis::X;
  std::size_t part = 0;
  glm::vec2 start_cursor{0.0f};  // logical pixels from the viewport's top-left corner
  core::Vec3f start_translation{0.0f};
  core::Quat start_rotation{0, 0, 0, 1};
  core::Vec3f start_scale{1.0f};
  glm::dvec3 pivot{0.0};
  glm::quat parent_rotation{1.0f, 0.0f, 0.0f, 0.0f};
  glm::vec3 parent_scale{1.0f};
  bool operator==(const ModalState&) const = default;
};

// Version 1, "untitled", origin at zero, no slots, palettes or parts.
core::CompositeDef new_definition();

struct Doc {
  core::CompositeDef def = new_definition();
  std::optional<std::size_t> selected;
  std::optional<std::size_t> palette;  // preview palette
  std::optional<std::size_t> materials_part;
  std::vector<std::string> materials;  // of the selected model part, sorted
  std::optional<ModalState> modal;
  Axis modal_axis = Axis::X;  // the locked axis survives from one transform to the next
  std::optional<std::filesystem::path> path;
  bool needs_rebuild = false;
  bool needs_retint = false;
  bool show_ref_char = true;
  // The last failed open or save, shown in the menu bar until the next success.
  std::string last_error;
};

// Index fields may be stale: these treat an index out of range as none.
core::PartDef* selected_part(Doc& doc);
std::optional<std::size_t> active_palette(const Doc& doc);
std::optional<std::string_view> active_palette_name(const Doc& doc);

inline constexpr std::size_t kHistoryLimit = 200;

// An undo step: the definition and the file it belonged to.
struct HistoryEntry {
  core::CompositeDef def;
  std::optional<std::filesystem::path> path;
};

struct History {
  std::deque<HistoryEntry> undo_stack;  // oldest first, at most kHistoryLimit
  core::CompositeDef last;
  std::optional<std::filesystem::path> last_path;
  bool coalescing = false;
  // The document's change mark at the last check (the engine's tick): while
  // it stays, the document was not written and is not compared again.
  std::optional<std::uint32_t> checked_at;
};

History history_for(const Doc& doc);

// The history check of one frame. `step_open`: a gesture is under way (the left
// button held, a modal transform running, a text field focused), so further
// changes join the open step. A step that ends where it started is dropped.
void track_history(History& history, const Doc& doc, bool step_open);

// Restores the newest step (definition and path); false when there is none.
bool undo(Doc& doc, History& history);

// Replaces the document with a new one, keeping show_ref_char; asks for a rebuild.
void new_document(Doc& doc);

// Removes the selected part; its children move up to its parent (roots when it
// had none, named itself or named a part out of range).
void delete_selected_part(Doc& doc);
// Appends a copy of the selected part 0.5 further along x and selects it.
void duplicate_selected_part(Doc& doc);

// New parts of the hierarchy's add buttons and the catalogue.
enum class NewPart : std::uint8_t { Light, Socket, Emitter, ColBox, ColCylinder, ColSphere, Ground, Scatter };
// Appends the part (a root), selects it and asks for a rebuild.
void add_part(Doc& doc, NewPart kind);
inline constexpr std::string_view kDefaultTexture = "PolygonFantasyKingdom_Texture_01_A";
void add_model_part(Doc& doc, std::string_view model_path);

// Whether every number of the definition is finite.
bool definition_is_finite(const core::CompositeDef& def);

}  // namespace quarn::plugins::editor
