/*
 * Turns the bytes of a sound file into interleaved float samples of one or two channels.
 * decode_audio sends MP4 data to the AAC decoder and the rest to libsndfile, which reads from
 * memory through the mem_ callbacks. Both paths give a Decoded with up to 8 channels. The common
 * tail then rejects empty audio, zeroes non-finite samples and mixes surplus channels down to
 * stereo.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include <sndfile.h>

#include "quarn/engine/audio/audio.hpp"
#include "decode_mp4.hpp"

namespace quarn::engine::audio {
namespace {

// libsndfile reads through these callbacks from a byte span.
struct MemoryFile {
  std::span<const std::uint8_t> bytes;
  sf_count_t pos = 0;
};

sf_count_t mem_length(void* user) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size()); }

sf_count_t mem_seek(sf_count_t offset, int whence, void* user) {
  auto* f = static_cast<MemoryFile*>(user);
  const auto size = static_cast<sf_count_t>(f->bytes.size());
  sf_count_t to = offset;
  if (whence == SEEK_CUR) to = f->pos + offset;
  if (whence == SEEK_END) to = size + offset;
  // Clamping keeps pos within [0, size], which mem_read relies on for size - pos not to go
  // negative. A seek past either end lands on that end.
  f->pos = std::clamp<sf_count_t>(to, 0, size);
  return f->pos;
}

sf_count_t mem_read(void* dst, sf_count_t count, void* user) {
  auto* f = static_cast<MemoryFile*>(user);
  const auto size = static_cast<sf_count_t>(f->bytes.size());
  const sf_count_t n = std::clamp<sf_count_t>(count, 0, size - f->pos);
  if (n > 0) std::memcpy(dst, f->bytes.data() + f->pos, static_cast<std::size_t>(n));
  f->pos += n;
  return n;
}

// The file is opened with SFM_READ, so this just fills the write slot of SF_VIRTUAL_IO and accepts
// no bytes.
sf_count_t mem_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t mem_tell(void* user) { return static_cast<MemoryFile*>(user)->pos; }

}  // namespace

AudioSource AudioSource::mono(std::uint32_t sample_rate, std::vector<float> samples) {
  AudioSource s;
  s.sample_rate = sample_rate;
  s.channels = 1;
  s.samples = std::make_shared<const std::vector<float>>(std::move(samples));
  return s;
}

namespace {

core::Result<detail::Decoded> decode_sndfile(std::span<const std::uint8_t> bytes) {
  MemoryFile file{bytes, 0};
  SF_VIRTUAL_IO io{mem_length, mem_seek, mem_read, mem_write, mem_tell};
  SF_INFO info{};
  SNDFILE* sf = sf_open_virtual(&io, SFM_READ, &info, &file);
  if (!sf) return core::Error::format("audio non decodificabile: {}", sf_strerror(nullptr));
  // Declared after file and io, so sf_close runs while both still exist, on each return below.
  struct Closer {
    SNDFILE* f;
    ~Closer() { sf_close(f); }
  } closer{sf};
  if (info.channels < 1 || info.channels > 8) return core::Error::format("numero di canali non valido: {}", info.channels);
  if (info.samplerate < 1 || info.samplerate > 384000) {
    return core::Error::format("frequenza di campionamento non valida: {}", info.samplerate);
  }
  detail::Decoded out;
  out.sample_rate = info.samplerate;
  out.channels = info.channels;
  const auto channels = static_cast<std::size_t>(info.channels);
  std::vector<float> block(4096 * channels);
  // Frame counts in headers can lie (or be unknown for streams): read until the
  // end, within the size bound.
  for (;;) {
    const sf_count_t got = sf_readf_float(sf, block.data(), 4096);
    if (got <= 0) break;
    const auto n = static_cast<std::size_t>(got) * channels;
    // The bound is on frames, whatever the channel count: kMaxDecodedSamples is 57600000, so mono
    // may hold 28800000 samples and stereo 57600000, in both cases 28800000 frames. Testing before
    // the insert keeps raw from growing past it.
    if (out.raw.size() + n > kMaxDecodedSamples * channels / 2) {
      return core::Error::format("audio troppo lungo (oltre {} campioni)", kMaxDecodedSamples);
    }
    out.raw.insert(out.raw.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return out;
}

}  // namespace

core::Result<AudioSource> decode_audio(std::span<const std::uint8_t> bytes) {
  auto decoded = detail::looks_like_mp4(bytes) ? detail::decode_mp4_aac(bytes, kMaxDecodedSamples)
                                               : decode_sndfile(bytes);
  if (!decoded) return decoded.error();
  std::vector<float>& raw = decoded->raw;
  const auto channels = static_cast<std::size_t>(decoded->channels);
  if (raw.empty()) return core::Error{"audio senza campioni"};
  // Float files can hold NaN or infinities: one would silence the whole mix.
  for (float& v : raw) {
    if (!std::isfinite(v)) v = 0.0f;
  }
  AudioSource out;
  out.sample_rate = static_cast<std::uint32_t>(decoded->sample_rate);
  if (channels <= 2) {
    out.channels = static_cast<std::uint16_t>(channels);
    // The samples are moved, not copied; raw must not be used after this.
    out.samples = std::make_shared<const std::vector<float>>(std::move(raw));
    return out;
  }
  // More than two channels: the first two, with the rest mixed into both.
  const std::size_t frames = raw.size() / channels;
  std::vector<float> stereo(frames * 2);
  for (std::size_t f = 0; f < frames; ++f) {
    const float* in = &raw[f * channels];
    float rest = 0.0f;
    for (std::size_t c = 2; c < channels; ++c) rest += in[c];
    // With 6 channels, 0.4 in the first and 0.1 in each of the others, rest is 0.4 / 5 = 0.08;
    // left becomes 0.2 + 0.08 = 0.28 and right 0.05 + 0.08 = 0.13.
    rest /= static_cast<float>(channels - 1);
    stereo[f * 2] = in[0] * 0.5f + rest;
    stereo[f * 2 + 1] = in[1] * 0.5f + rest;
  }
  out.channels = 2;
  out.samples = std::make_shared<const std::vector<float>>(std::move(stereo));
  return out;
}

}  // namespace quarn::engine::audio
