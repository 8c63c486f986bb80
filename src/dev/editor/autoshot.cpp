/*
 * Drives a run that nobody watches, from two environment variables read again on each call. Each
 * call of autoshot first collects the outcome of an earlier picture, then requests the picture if
 * it is due, and last asks autoexit_code whether to end the run. AutoshotState carries the
 * progress between calls: requested lets the picture be asked for once, and saved holds its
 * result. Reading outcomes before deciding lets a result end the run in the same frame it is seen.
 */
#include "dev/editor/autoshot.hpp"

#include <charconv>
#include <filesystem>
#include <string>

#include "dev/screenshot/screenshot_plugin.hpp"
#include "quarn/core/env.hpp"
#include "quarn/core/log.hpp"
#include "quarn/core/serial/reader.hpp"
#include "quarn/engine/app.hpp"
#include "quarn/engine/message.hpp"
#include "quarn/engine/render/screenshot.hpp"
#include "quarn/engine/time.hpp"

namespace quarn::plugins::editor {
namespace {

auto logger() { return core::log("quarn_game::plugins::editor"); }

std::optional<std::string> env_text(const char* name) {
  auto v = core::env_string(name);
  if (!v || !core::serial::valid_utf8({reinterpret_cast<const std::uint8_t*>(v->data()), v->size()})) return std::nullopt;
  return v;
}

}  // namespace

float autoexit_delay(std::string_view value) {
  float v = 0.0f;
  const char* end = value.data() + value.size();
  const auto r = std::from_chars(value.data(), end, v);
  // The whole text must be a number: "5s" stops at the s and gives 10, while a plain "1" parses
  // and is raised to 2.
  if (r.ec != std::errc() || r.ptr != end) return 10.0f;
  return v >= 2.0f ? v : 2.0f;
}

std::optional<int> autoexit_code(float elapsed, std::optional<float> exit_delay, bool shot_wanted,
                                 const AutoshotState& state) {
  if (!exit_delay || !(elapsed > *exit_delay)) return std::nullopt;
  if (!shot_wanted) return 0;
  // A known outcome is looked at before the deadline, so a late success still gives 0. With a
  // delay of 10 and no outcome, the run goes on until elapsed passes 40, then gives 1.
  if (state.saved) return *state.saved ? 0 : 1;
  if (elapsed > *exit_delay + kAutoshotWaitSecs) return 1;
  return std::nullopt;
}

void autoshot(engine::World& world, engine::Local<engine::MessageCursor> saved_cursor) {
  const auto* time = world.get_resource<engine::Time>();
  if (!time) return;
  const float elapsed = time->elapsed_secs();
  AutoshotState& state = world.resource_mut<AutoshotState>();
  if (const auto* messages = world.get_resource<engine::Messages<engine::render::ScreenshotSaved>>()) {
    engine::MessageReader<engine::render::ScreenshotSaved> reader(messages, &*saved_cursor);
    for (const auto& m : reader.read()) {
      // Other pictures share this message type, and a save under the same path before the request
      // isn't ours.
      if (m.path != std::filesystem::path(kAutoshotPath) || !state.requested) continue;
      state.saved = static_cast<bool>(m.status);
      if (!m.status) logger()->error("screenshot non salvato in {}: {}", kAutoshotPath, m.status.error().what());
    }
  }
  const auto exit = env_text("QUARN_AUTOEXIT");
  std::optional<float> exit_delay;
  if (exit) exit_delay = autoexit_delay(*exit);
  const bool exit_due = exit_delay && elapsed > *exit_delay;
  const auto shot = env_text("QUARN_AUTOSHOT");
  if (shot && !state.requested) {
    const float shot_delay = screenshot::autoshot_delay(*shot);
    // The run ends before the picture's time: it is taken now, so that the
    // run still leaves its picture.
    if (!(elapsed > shot_delay) && exit_due) {
      logger()->info("autoshot anticipato: l'uscita ({} s) viene prima della foto ({} s)", *exit_delay, shot_delay);
    }
    // With a picture due at 20 and the exit at 10, the request goes out just after 10.
    if (elapsed > shot_delay || exit_due) {
      state.requested = true;
      std::error_code ec;
      std::filesystem::create_directories("screenshots", ec);
      logger()->info("autoshot -> {}", kAutoshotPath);
      world.init_resource<engine::render::Screenshots>().window(std::string(kAutoshotPath));
    }
  }
  if (auto code = autoexit_code(elapsed, exit_delay, shot.has_value(), state)) {
    // A failed save was logged when its message came in, so this error is for silence only;
    // gave_up keeps it from repeating if further frames run.
    if (*code != 0 && !state.saved && !state.gave_up) {
      state.gave_up = true;
      logger()->error("screenshot non salvato in {}: nessuna risposta del renderer entro {} s", kAutoshotPath,
                      kAutoshotWaitSecs);
    }
    engine::write_message(world, *code == 0 ? engine::AppExit::success() : engine::AppExit::error(*code));
  }
}

}  // namespace quarn::plugins::editor
