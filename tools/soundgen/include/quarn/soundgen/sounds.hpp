#pragma once
// The game's synthetic sounds, made by code from a fixed seed so that every
// run writes the same samples: ambient layer loops (10–20 s, the tail
// cross-faded into the head so they loop without a seam), two chord loops
// per music mood (24–32 s), formant voices for unit answers and the three
// job sounds. Layers and music are written as folders of variants, voices
// and jobs as numbered files beside their prefix ("select1.ogg",
// "chop_wood_2.ogg"), the two forms the game's sound catalogue reads; and
// the chat's whisper chime, "sounds/ui/chat.mp3".

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "quarn/core/result.hpp"

namespace quarn::soundgen {

inline constexpr std::uint32_t kRate = 48000;

struct Sound {
  std::string path;            // relative to the asset folder, '/'-separated
  std::vector<float> samples;  // mono, kRate
  bool loop = false;
};

struct Options {
  // Voices spoken by espeak-ng when it is installed (else the formant voices).
  bool espeak = false;
};

// Every sound, in a fixed order. Pure computation except the espeak option,
// which runs the external program into a temporary folder.
std::vector<Sound> generate_sounds(const Options& options = {});

// The loop of `body` (length n + fade) with its last `fade` samples
// cross-faded into its first ones: n samples that repeat without a seam.
std::vector<float> close_loop(std::vector<float> body, std::size_t fade);

// Ogg Vorbis, and MP3 (for paths ending in ".mp3"), through libsndfile.
core::Status write_ogg(const std::filesystem::path& path, const std::vector<float>& samples);
core::Status write_mp3(const std::filesystem::path& path, const std::vector<float>& samples);
// AAC in MP4 (".m4a"), through FFmpeg's encoder and muxer.
core::Status write_m4a(const std::filesystem::path& path, const std::vector<float>& samples);
core::Result<std::vector<float>> read_mono(const std::filesystem::path& path);

struct Written {
  std::size_t files = 0;
  double seconds = 0.0;
};
core::Result<Written> write_sounds(const std::filesystem::path& out, const Options& options = {});

}  // namespace quarn::soundgen
