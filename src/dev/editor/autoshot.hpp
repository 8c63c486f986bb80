#pragma once
// Unattended runs: QUARN_AUTOSHOT takes one picture of the window after its
// delay, QUARN_AUTOEXIT ends the run after its own. With both set the run ends
// only once the picture is written (code 0) or has failed (code 1, logged), at
// most 30 s after the exit delay; a picture due after the exit is taken at the
// exit delay instead.

#include <optional>
#include <string_view>

#include "quarn/engine/ecs.hpp"

namespace quarn::plugins::editor {

inline constexpr std::string_view kAutoshotPath = "screenshots/composite-editor.png";
inline constexpr float kAutoshotWaitSecs = 30.0f;

// At least 2 s (also for NaN), 10 s when the text is no number.
float autoexit_delay(std::string_view value);

struct AutoshotState {
  bool requested = false;
  std::optional<bool> saved;  // the picture's outcome, from ScreenshotSaved
  bool gave_up = false;       // no outcome within the wait: said once
};

// What the exit step decides: keep running, or exit with a code.
std::optional<int> autoexit_code(float elapsed, std::optional<float> exit_delay, bool shot_wanted,
                                 const AutoshotState& state);

// The picture is taken by the engine's screenshot service; its ScreenshotSaved
// tells whether it was written.
void autoshot(engine::World& world, engine::Local<engine::MessageCursor> saved_cursor);

}  // namespace quarn::plugins::editor
