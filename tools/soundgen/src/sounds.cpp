/*
 * Collects the generated clips and moves samples between memory and audio files. write_sounds
 * generates the whole set first, then encodes it clip by clip, choosing the format by file
 * extension. read_mono goes the other way and returns one channel at kRate. close_loop is the
 * shared step that turns an overlong clip into a loop.
 */
#include "quarn/soundgen/sounds.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cmath>

#include "ambient.hpp"

namespace quarn::soundgen {

std::vector<Sound> generate_sounds(const Options& options) {
  std::vector<Sound> out;
  add_ambient_sounds(out);
  add_music(out);
  add_voices(out, options.espeak);
  add_jobs(out);
  add_interface_sounds(out);
  return out;
}

// Drops the last `fade` samples after blending them over the first ones. The result ends at body[n
// - 1] and starts close to body[n], the sample that came next, so the wrap carries on smoothly.
// Bodies of at most twice the fade come back unchanged; beyond that length, head and tail cannot
// overlap, and no blended sample is read again.
std::vector<float> close_loop(std::vector<float> body, std::size_t fade) {
  if (fade == 0 || body.size() <= 2 * fade) return body;
  const std::size_t n = body.size() - fade;
  for (std::size_t i = 0; i < fade; ++i) {
    // Equal-power: the tail and the head are uncorrelated noise for most layers.
    const double x = (static_cast<double>(i) + 0.5) / static_cast<double>(fade);
    // The squares of the two gains add up to 1, which keeps the power of unrelated signals level.
    // Equal signals add up to about 1.41 times at the middle instead, so callers should set the
    // peak afterwards.
    const double in = std::sin(x * 1.5707963267948966), out = std::cos(x * 1.5707963267948966);
    body[i] = static_cast<float>(body[i] * in + body[n + i] * out);
  }
  body.resize(n);
  return body;
}

namespace {

core::Status write_encoded(const std::filesystem::path& path, const std::vector<float>& samples, int format) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(kRate);
  info.channels = 1;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  // There is no handle after a failed open; a null one asks for the library's own last error.
  if (!f) return core::Error::format("{}: {}", path.string(), sf_strerror(nullptr));
  double quality = 0.4;
  // Has to come before the first write, when the encoder is set up.
  sf_command(f, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof(quality));
  const sf_count_t n = static_cast<sf_count_t>(samples.size());
  const sf_count_t wrote = sf_write_float(f, samples.data(), n);
  // Closing flushes the encoder's remaining data, so its result counts as part of the write.
  const int rc = sf_close(f);
  if (wrote != n || rc != 0) return core::Error::format("{}: scrittura incompleta", path.string());
  return core::ok();
}

}  // namespace

core::Status write_ogg(const std::filesystem::path& path, const std::vector<float>& samples) {
  return write_encoded(path, samples, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
}

core::Status write_mp3(const std::filesystem::path& path, const std::vector<float>& samples) {
  return write_encoded(path, samples, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III);
}

// Averages the channels of each frame into one sample, then resamples if the file's rate is not
// kRate.
core::Result<std::vector<float>> read_mono(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return core::Error::format("{}: {}", path.string(), sf_strerror(nullptr));
  const int ch = std::max(1, info.channels);
  std::vector<float> all;
  std::vector<float> block(4096 * static_cast<std::size_t>(ch));
  for (;;) {
    const sf_count_t got = sf_readf_float(f, block.data(), 4096);
    if (got <= 0) break;
    for (sf_count_t i = 0; i < got; ++i) {
      float sum = 0.0f;
      // Frames are interleaved: in stereo, frame 3 sits at 6 and 7.
      for (int c = 0; c < ch; ++c) sum += block[static_cast<std::size_t>(i * ch + c)];
      all.push_back(sum / static_cast<float>(ch));
    }
  }
  sf_close(f);
  // The voices are written at kRate: other rates (espeak's 22,050 Hz) are resampled linearly.
  if (info.samplerate > 0 && static_cast<std::uint32_t>(info.samplerate) != kRate && all.size() > 1) {
    // Source samples per output sample. At half of kRate it is 0.5, and 101 samples become 200:
    // the last one lies at 99.5, halfway between samples 99 and 100.
    const double step = static_cast<double>(info.samplerate) / kRate;
    std::vector<float> out(static_cast<std::size_t>(static_cast<double>(all.size() - 1) / step));
    for (std::size_t i = 0; i < out.size(); ++i) {
      const double x = static_cast<double>(i) * step;
      const auto k = static_cast<std::size_t>(x);
      const float frac = static_cast<float>(x - static_cast<double>(k));
      out[i] = all[k] + (all[std::min(k + 1, all.size() - 1)] - all[k]) * frac;
    }
    return out;
  }
  return all;
}

// Stops at the first folder or file that fails; the files already written stay in place. The
// totals count only finished files.
core::Result<Written> write_sounds(const std::filesystem::path& out, const Options& options) {
  Written w;
  for (const Sound& s : generate_sounds(options)) {
    const auto path = out / s.path;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return core::Error::format("{}: {}", path.parent_path().string(), ec.message());
    const bool mp3 = path.extension() == ".mp3";
    if (auto r = mp3 ? write_mp3(path, s.samples) : write_ogg(path, s.samples); !r) return r.error();
    ++w.files;
    w.seconds += static_cast<double>(s.samples.size()) / kRate;
  }
  return w;
}

}  // namespace quarn::soundgen
