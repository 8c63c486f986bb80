#pragma once
// The editor's interface state and entity markers shared by its systems.

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dev/editor/catalog.hpp"
#include "dev/editor/dock.hpp"
#include "quarn/core/composite.hpp"
#include "quarn/engine/asset.hpp"
#include "quarn/engine/entity.hpp"
#include "quarn/engine/image.hpp"

namespace quarn::plugins::editor {

// What the window's interface tells the other systems.
struct EditorUi {
  Dock dock = Dock::initial();
  std::string model_filter;
  // GUI points from the window's top-left corner; empty until the Viewport is drawn.
  Rect viewport_rect{glm::vec2(std::numeric_limits<float>::infinity()),
                     glm::vec2(-std::numeric_limits<float>::infinity())};
  bool viewport_hovered = false;
  bool gui_wants_keyboard = false;
  // Splitter being dragged, if any.
  std::optional<NodeId> dragging_split;
};

// The root under which the edited composite is spawned.
struct EditorRootTag {};
// The reference character's root.
struct RefCharTag {};

// A press in the viewport: where it went down, so that a drag (an orbit) does
// not count as a click.
struct ViewportPress {
  std::optional<glm::vec2> left, right, middle;
};
// A click counts when press and release are at most this far apart (pixels).
inline constexpr float kClickSlop = 4.0f;

// The model being photographed in the studio.
struct ThumbJob {
  std::string model_path;
  engine::Handle<engine::Image> image;  // its own render target
  engine::Entity entity;                // the instance, marked ThumbModel
  std::uint32_t frames = 0;             // in the current phase
  bool framed = false;
  bool shot = false;
};

// The thumbnail generator's state: the catalogue in order, the job in flight,
// the studio camera's idle target and the picture of each model.
struct ThumbGen {
  std::vector<CatalogEntry> queue;
  std::map<std::string, std::string> files;  // model path -> cache file name
  std::optional<ThumbJob> job;
  engine::Handle<engine::Image> target;
  std::map<std::string, engine::Handle<engine::Image>> thumbs;  // model path -> picture
  std::size_t next = 0;
  // Images registered with the GUI, by model path; a replaced or dropped
  // picture is unregistered.
  std::map<std::string, std::pair<engine::Handle<engine::Image>, void*>> registered;
};

// The studio's camera and the model instances placed in it.
struct ThumbCam {};
struct ThumbModel {};

// What the model parts' tints were last applied from: while none of it
// changes (and no respawn came between), a held button has nothing to apply.
struct TintInputs {
  struct Model {
    std::string model;
    std::optional<std::string> texture;
    std::vector<core::TintDef> tints;
    bool operator==(const Model&) const = default;
  };
  std::vector<core::SlotDef> slots;
  std::vector<core::PaletteDef> palettes;
  std::optional<std::string> palette;
  std::vector<std::optional<Model>> parts;  // by part index; none for other kinds

  static TintInputs of(const core::CompositeDef& def, std::optional<std::string_view> palette);
  // Whether `def` under `palette` gives the same tints (compared in place).
  bool same_as(const core::CompositeDef& def, std::optional<std::string_view> palette) const;
};

// The state of retint_parts.
struct RetintState {
  int frames = 0;
  std::optional<TintInputs> applied;  // reset by every respawn
};

}  // namespace quarn::plugins::editor
