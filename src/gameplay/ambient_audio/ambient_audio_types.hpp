#pragma once
// What other features use of the ambient audio: the request for a voice answer
// of units that were selected or ordered to move.

#include <cstdint>

namespace quarn::plugins::ambient_audio {

enum class VoiceKind : std::uint8_t { Select = 0, Moving = 1 };

struct PlayVoiceSfx {
  VoiceKind kind = VoiceKind::Select;
  std::uint64_t count = 0;  // units selected or ordered
};

}  // namespace quarn::plugins::ambient_audio
