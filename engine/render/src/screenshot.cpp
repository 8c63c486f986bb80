/*
 * Turns screenshot requests into PNG files over one or more updates. Requests become renderer
 * captures before render_frame; after it, finished captures hand their pixels to a worker task,
 * and finished tasks are reported. ScreenshotJobs carries both lists from one update to the next.
 * The outcome, success or error, goes out as a ScreenshotSaved message with the path.
 */
#include "quarn/engine/render/screenshot.hpp"

#include <memory>
#include <utility>

#include "quarn/core/log.hpp"
#include "quarn/engine/app.hpp"
#include "quarn/engine/message.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/task_pool.hpp"

namespace quarn::engine::render {

namespace {

struct Copying {
  CaptureId capture;
  std::filesystem::path path;
};

struct Writing {
  Task<core::Status> task;
  std::filesystem::path path;
};

// The service's state: captures the GPU is making, files the worker writes.
struct ScreenshotJobs {
  std::shared_ptr<TaskPool> writer = std::make_shared<TaskPool>("screenshot", 1);
  std::vector<Copying> copying;
  std::vector<Writing> writing;
};

void start_screenshots(ResMut<Screenshots> screenshots, ResMut<ScreenshotJobs> jobs,
                       std::optional<ResMut<RenderContext>> ctx, MessageWriter<ScreenshotSaved> saved) {
  if (screenshots->requests.empty()) return;
  // Taking the list leaves it empty, so a request is handled once, even when it fails here.
  for (ScreenshotRequest& r : std::exchange(screenshots->requests, {})) {
    if (!ctx || !(*ctx)->renderer) {
      saved.write({std::move(r.path), core::Error("no renderer")});
      continue;
    }
    std::optional<ImageId> image;
    if (r.image) {
      auto it = (*ctx)->render_targets.find(r.image->id().index);
      if (it == (*ctx)->render_targets.end()) {
        saved.write({std::move(r.path), core::Error("the image is no camera's target yet")});
        continue;
      }
      image = it->second;
    }
    jobs->copying.push_back({(*ctx)->renderer->capture(image), std::move(r.path)});
  }
}

void finish_screenshots(ResMut<ScreenshotJobs> jobs, std::optional<ResMut<RenderContext>> ctx,
                        MessageWriter<ScreenshotSaved> saved) {
  ScreenshotJobs& j = *jobs;
  if (j.copying.empty() && j.writing.empty()) return;
  // A capture not ready yet gives an empty result and stays listed. The predicate appends only to
  // `writing`, not to the list being erased from, and the loop below polls the new task in this
  // same run.
  std::erase_if(j.copying, [&](Copying& c) {
    if (!ctx || !(*ctx)->renderer) {
      saved.write({c.path, core::Error("no renderer")});
      return true;
    }
    auto pixels = (*ctx)->renderer->take_capture(c.capture);
    if (!pixels) return false;
    if (!*pixels) {
      saved.write({c.path, std::move(*pixels).error()});
      return true;
    }
    // The pixels move into the task; the path is copied, as the message needs it after the write.
    j.writing.push_back({j.writer->spawn([path = c.path, px = std::move(**pixels)]() { return write_png(path, px); }),
                         c.path});
    return true;
  });
  std::erase_if(j.writing, [&](Writing& w) {
    if (w.task.failed()) {
      saved.write({w.path, core::Error("writing the PNG failed")});
      return true;
    }
    auto st = w.task.poll();
    if (!st) return false;
    saved.write({w.path, std::move(*st)});
    return true;
  });
}

}  // namespace

// Called by RenderPlugin::build.
void add_screenshot_service(App& app);
void add_screenshot_service(App& app) {
  app.init_resource<Screenshots>().init_resource<ScreenshotJobs>().add_message<ScreenshotSaved>();
  // Running before render_frame lets the frame of this update copy captures just asked for.
  app.add_systems(Last, systems(start_screenshots).before(render_frame));
  app.add_systems(Last, systems(finish_screenshots).after(render_frame));
}

}  // namespace quarn::engine::render
