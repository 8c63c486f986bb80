#pragma once
// Screenshots as a service of the renderer (RenderPlugin adds it): a request
// names the window, or a camera's image target, and a file. The frame drawn
// next copies the pixels on the GPU; once that frame is done, a worker
// encodes the PNG and writes it atomically, and a ScreenshotSaved message
// says how it went. The frame never waits for the GPU, the encoder or the disk.

#include <filesystem>
#include <optional>
#include <vector>

#include "quarn/core/result.hpp"
#include "quarn/engine/asset.hpp"
#include "quarn/engine/image.hpp"

namespace quarn::engine::render {

struct ScreenshotRequest {
  std::filesystem::path path;
  std::optional<Handle<Image>> image;  // a camera's target (Camera3d::target); nothing: the window
};

// Requests for the next frame; taken in `Last`, before it is drawn.
struct Screenshots {
  std::vector<ScreenshotRequest> requests;
  void window(std::filesystem::path path) { requests.push_back({std::move(path), std::nullopt}); }
  void image(Handle<Image> target, std::filesystem::path path) { requests.push_back({std::move(path), target}); }
};

// A request's outcome: the file is written, or why not (nothing was written then).
struct ScreenshotSaved {
  std::filesystem::path path;
  core::Status status;
};

}  // namespace quarn::engine::render
