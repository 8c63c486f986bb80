#pragma once
// The icon renderer (quarn --icons [names]): every composite of
// "assets/composites" in turn, spawned alone (its ground parts as the plots the
// terrain paints, its scatter parts with their crops), framed from a fixed
// three-quarter view by an orthographic camera that draws into a 256 × 256
// image with a transparent background, framed again while meshes arriving
// late widen it, captured 30 frames after the last framing through the renderer's
// screenshot service and written as "assets/ui/icons/{name}.png". An icon
// counts as written only when this run's save of it succeeded; the run ends
// with "[icons] fatto: {} icone" (the files written) and exits 1 when any
// composite could not be read, framed or saved.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dev/icon_render/icon_list.hpp"
#include "quarn/core/result.hpp"
#include "quarn/engine/app.hpp"
#include "quarn/engine/asset.hpp"
#include "quarn/engine/entity.hpp"
#include "quarn/engine/image.hpp"
#include "quarn/engine/render/render_plugin.hpp"

namespace quarn::plugins::icon_render {

inline constexpr std::uint32_t kIconSize = 256;
inline constexpr const char* kIconDir = "assets/ui/icons";
// Frames a composite may take to show a mesh, and a capture to be saved.
inline constexpr std::uint32_t kMeshWaitFrames = 300;
inline constexpr std::uint32_t kSettleFrames = 30;
inline constexpr std::uint32_t kSaveWaitFrames = 180;

struct IconJob {
  std::string name;
  engine::Handle<engine::Image> target;
  engine::Entity root;
  std::uint32_t frames = 0;  // in the current phase
  bool framed = false;
  engine::render::WorldAabb box;  // what the camera was last framed on
  std::uint32_t reframes = 0;
  bool captured = false;
  std::optional<core::Status> saved;  // this run's outcome of the capture
};

struct IconGen {
  std::vector<IconEntry> list;
  std::optional<IconJob> current;
  std::size_t next = 0;
  std::size_t written = 0;
  std::size_t failed = 0;
};

struct IconCam {};
struct IconRoot {};

// The transparent 256 × 256 image the icon camera draws into.
engine::Image icon_target_image();

// Adds setup (start-up) and drive (every frame, after the transforms); IconGen
// must be inserted. Needs the renderer's screenshot service and the composite plugin.
struct IconRenderPlugin {
  void build(engine::App& app) const;
};

struct IconAppOptions {
  bool window = true;  // false: no OS window (offscreen)
  bool render = true;
};

// The whole icon-renderer application, as the entry point builds it.
void assemble_icon_app(engine::App& app, const std::vector<std::string>& names, const IconAppOptions& options = {});

}  // namespace quarn::plugins::icon_render
