/*
 * Checks the audio engine from decoded bytes up to whole-app playback. Test tones are synthesized,
 * encoded in memory through libsndfile and decoded again, or handed straight to a Mixer whose
 * output is compared with gains worked out by hand. The app tests step a fixed clock by 1/60 s and
 * then pull the matching 800 frames, so an update's volume changes come before the sound they
 * affect. Because the mixer ramps to a new gain across one block, those tests often render one
 * frame to settle and measure the next.
 */
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "quarn/engine/audio/audio.hpp"
#include "quarn/engine/audio/mixer.hpp"
#include "quarn/engine/ecs.hpp"

namespace quarn::engine::audio {
namespace {

// Divides evenly by 60, so one app frame is exactly 800 sound frames. Sources at this rate and
// speed 1 take the mixer's path without interpolation.
constexpr std::uint32_t kRate = 48000;

// The length is truncated to whole samples: 0.5 s at 48000 gives 24000. The phase starts at zero,
// so a tone of whole periods loops without a jump.
std::vector<float> sine(double hz, double seconds, float amplitude = 1.0f, std::uint32_t rate = kRate) {
  std::vector<float> s(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < s.size(); ++i) {
    s[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  }
  return s;
}

// RMS of one channel (0 left, 1 right) of interleaved stereo over [from, to) frames.
double rms(const std::vector<float>& stereo, int channel, std::size_t from, std::size_t to) {
  // Callers pass from < to, within the buffer: an empty range would divide by zero. Samples are
  // widened to double before squaring, which keeps long sums accurate.
  double sum = 0.0;
  for (std::size_t f = from; f < to; ++f) sum += double(stereo[f * 2 + channel]) * stereo[f * 2 + channel];
  return std::sqrt(sum / static_cast<double>(to - from));
}

// Encodes mono samples with libsndfile into memory, in the given format.
std::vector<std::uint8_t> encode(int format, const std::vector<float>& samples, std::uint32_t rate = kRate) {
  // A growable file in memory. One position serves both reads and writes, as in a real file.
  struct Out {
    std::vector<std::uint8_t> bytes;
    sf_count_t pos = 0;
  } out;
  // The callbacks follow the field order of SF_VIRTUAL_IO: length, seek, read, write, tell. Each
  // gets back the &out given to sf_open_virtual as its last argument.
  SF_VIRTUAL_IO io{
      [](void* u) { return static_cast<sf_count_t>(static_cast<Out*>(u)->bytes.size()); },
      [](sf_count_t off, int whence, void* u) {
        auto* o = static_cast<Out*>(u);
        // Seeking past the end is allowed and does not grow the buffer; a later write does.
        o->pos = whence == SEEK_SET ? off : whence == SEEK_CUR ? o->pos + off : static_cast<sf_count_t>(o->bytes.size()) + off;
        return o->pos;
      },
      [](void* dst, sf_count_t n, void* u) {
        auto* o = static_cast<Out*>(u);
        // Clamped at both ends: with 10 bytes held and the position at 12, min gives -2 and max
        // turns it into 0, so nothing is copied.
        const sf_count_t k = std::max<sf_count_t>(0, std::min<sf_count_t>(n, static_cast<sf_count_t>(o->bytes.size()) - o->pos));
        std::memcpy(dst, o->bytes.data() + o->pos, static_cast<std::size_t>(k));
        o->pos += k;
        return k;
      },
      [](const void* src, sf_count_t n, void* u) {
        auto* o = static_cast<Out*>(u);
        // Grows only when the write passes the end. A write after seeking back, as when a header's
        // sizes are filled in, overwrites in place and keeps what follows.
        if (o->bytes.size() < static_cast<std::size_t>(o->pos + n)) o->bytes.resize(static_cast<std::size_t>(o->pos + n));
        std::memcpy(o->bytes.data() + o->pos, src, static_cast<std::size_t>(n));
        o->pos += n;
        return n;
      },
      [](void* u) { return static_cast<Out*>(u)->pos; }};
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = 1;
  info.format = format;
  SNDFILE* f = sf_open_virtual(&io, SFM_WRITE, &info, &out);
  EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
  // EXPECT does not stop the function, and ASSERT cannot be used where a value is returned, so
  // failure leaves here with no bytes.
  if (!f) return {};
  sf_writef_float(f, samples.data(), static_cast<sf_count_t>(samples.size()));
  // Closing completes the file through the callbacks, so it must come before the bytes are
  // returned, while io and out still exist.
  sf_close(f);
  return out.bytes;
}

TEST(DecodeAudio, ReadsEveryFormatItNeeds) {
  const auto tone = sine(441, 0.5, 0.5f);
  struct Case {
    const char* name;
    int format;
    double tolerance;  // RMS error allowed (lossy codecs)
  };
  // The tolerance also selects the length check: above 0.01 the frame count may differ by 3000,
  // otherwise it must match exactly. Padding lowers the RMS too: 3000 silent frames added to 24000
  // bring 0.354 down to 0.333, still within both lossy tolerances.
  for (const Case& c : {Case{"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1e-3},
                        Case{"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1e-3},
                        Case{"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0.05},
                        Case{"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 0.1}}) {
    const auto bytes = encode(c.format, tone);
    auto decoded = decode_audio(bytes);
    // ASSERT, since the lines below dereference the result.
    ASSERT_TRUE(decoded) << c.name << ": " << decoded.error().what();
    EXPECT_EQ(decoded->sample_rate, kRate) << c.name;
    EXPECT_EQ(decoded->channels, 1) << c.name;
    // Lossy codecs add priming frames; the level must survive.
    EXPECT_NEAR(static_cast<double>(decoded->frames()), tone.size(), c.tolerance > 0.01 ? 3000.0 : 0.0) << c.name;
    double sum = 0;
    for (float v : *decoded->samples) sum += double(v) * v;
    EXPECT_NEAR(std::sqrt(sum / static_cast<double>(decoded->frames())), 0.5 / std::sqrt(2.0), c.tolerance) << c.name;
  }
}

TEST(DecodeAudio, RefusesWhatIsNotSound) {
  // The RIFF and WAVE tags are right but no chunk follows, so recognizing the tags is not enough
  // to accept the file.
  const std::vector<std::uint8_t> garbage{'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'A', 'V', 'E', 0, 0};
  EXPECT_FALSE(decode_audio(garbage));
  EXPECT_FALSE(decode_audio({}));
  auto wav = encode(SF_FORMAT_WAV | SF_FORMAT_PCM_16, sine(100, 0.1));
  wav.resize(40);  // header cut short
  EXPECT_FALSE(decode_audio(wav));
}

TEST(DecodeAudio, NonFiniteSamplesBecomeSilence) {
  // Stored as float WAV, so 0.5 and -0.25 come back bit for bit and can be compared exactly. A NaN
  // left in the result would fail the comparison, as NaN equals nothing.
  const std::vector<float> samples{0.5f, NAN, INFINITY, -0.25f};
  auto decoded = decode_audio(encode(SF_FORMAT_WAV | SF_FORMAT_FLOAT, samples));
  ASSERT_TRUE(decoded) << decoded.error().what();
  EXPECT_EQ(*decoded->samples, (std::vector<float>{0.5f, 0.0f, 0.0f, -0.25f}));
}

TEST(Mixer, ResamplesMixesAndEndsOneShotVoices) {
  Mixer mixer(kRate);
  // 24 kHz source, 0.1 s: lasts 4800 output frames at speed 1, 2400 at speed 2.
  auto slow = mixer.play(AudioSource::mono(24000, sine(1000, 0.1, 1.0f, 24000)), false);
  auto fast = mixer.play(AudioSource::mono(kRate, std::vector<float>(4800, 0.25f)), false);
  // Set before the first render, so the whole first block runs at two source frames per output
  // frame.
  fast->speed = 2.0f;
  std::vector<float> out(2400 * 2);
  mixer.render(out);
  EXPECT_TRUE(fast->finished);
  EXPECT_FALSE(slow->finished);
  // Index 200 is the left sample of frame 100. The slow voice is then at source frame 50, where
  // its sine is 0.5, so the sum with the fast voice is 0.75.
  EXPECT_NEAR(out[200], 0.25f + std::sin(2 * std::numbers::pi * 1000 * 100 / kRate), 0.02);
  // The fast voice was removed during the first render; this one takes the slow voice from source
  // frame 1200 to its end at 2400.
  mixer.render(out);
  EXPECT_TRUE(slow->finished);
  EXPECT_EQ(mixer.voice_count(), 0u);
}

TEST(Mixer, SameRateVoicesPlayEverySampleWithTheirGainsRamped) {
  // Sources of 7 frames, so every 64-frame block wraps the loops mid-block;
  // the second block ramps from the first block's gains to new ones.
  constexpr std::size_t kLen = 7, kBlock = 64;
  // Left and right differ in slope and sign, so swapped channels or a wrong frame offset show up
  // as wrong values.
  std::vector<float> mono(kLen), stereo(kLen * 2);
  for (std::size_t i = 0; i < kLen; ++i) {
    mono[i] = 0.1f * static_cast<float>(i + 1);
    stereo[i * 2] = 0.05f * static_cast<float>(i + 1);
    stereo[i * 2 + 1] = -0.03f * static_cast<float>(i + 2);
  }
  // The first block plays at volume1 and right1 throughout; the second moves from those gains to
  // volume2 and right2.
  struct Case {
    const char* name;
    std::uint16_t channels;
    bool looping;
    float volume1, volume2, right1, right2;  // right1, right2: the right ear's gain in each block
  };
  // The cases reach the different loops of the mixer: steady and centred, steady and panned,
  // steady stereo, ramped mono and ramped stereo. The last one ends after 7 of 64 frames, and the
  // rest must stay silent.
  for (const Case& c : {Case{"mono steady", 1, true, 0.5f, 0.5f, 1.0f, 1.0f},
                        Case{"mono panned steady", 1, true, 0.5f, 0.5f, 0.25f, 0.25f},
                        Case{"mono ramped and panned", 1, true, 0.5f, 1.5f, 1.0f, 0.25f},
                        Case{"stereo steady", 2, true, 0.75f, 0.75f, 1.0f, 1.0f},
                        Case{"stereo panned, ramped down", 2, true, 1.0f, 0.2f, 0.5f, 1.0f},
                        Case{"one shot ends mid-block", 1, false, 1.0f, 1.0f, 1.0f, 1.0f}}) {
    Mixer mixer(kRate);
    AudioSource src = AudioSource::mono(kRate, c.channels == 1 ? mono : stereo);
    // Overriding the channel count makes the 14 interleaved floats count as 7 stereo frames.
    src.channels = c.channels;
    auto voice = mixer.play(src, c.looping);
    // Set before the first render: a voice takes its first gains directly, without a ramp, so the
    // first block is steady.
    voice->volume = c.volume1;
    voice->gain_right = c.right1;
    std::vector<float> first(kBlock * 2), second(kBlock * 2);
    mixer.render(first);
    voice->volume = c.volume2;
    voice->gain_right = c.right2;
    mixer.render(second);
    // The source value expected at an output frame counted from the start of play. Since 64 = 9 *
    // 7 + 1, the second block of a loop begins at source frame 1.
    const auto sample = [&](std::size_t frame, int ch) {
      const std::size_t f = c.looping ? frame % kLen : frame;
      if (f >= kLen) return 0.0f;
      return c.channels == 1 ? mono[f] : stereo[f * 2 + static_cast<std::size_t>(ch)];
    };
    for (std::size_t f = 0; f < kBlock; ++f) {
      // Frame f uses (f + 1) / 64, so the last frame reaches the target. In the ramped mono case
      // the right gain goes from 0.5 to 1.5 * 0.25 = 0.375, and frame 31 is halfway, at 0.4375.
      const float t = static_cast<float>(f + 1) / kBlock;
      const float left2 = c.volume1 + (c.volume2 - c.volume1) * t;
      const float right1 = c.volume1 * c.right1;
      const float right2 = right1 + (c.volume2 * c.right2 - right1) * t;
      EXPECT_NEAR(first[f * 2], sample(f, 0) * c.volume1, 1e-6) << c.name << " frame " << f;
      EXPECT_NEAR(first[f * 2 + 1], sample(f, 1) * right1, 1e-6) << c.name << " frame " << f;
      EXPECT_NEAR(second[f * 2], sample(kBlock + f, 0) * left2, 1e-6) << c.name << " frame " << kBlock + f;
      EXPECT_NEAR(second[f * 2 + 1], sample(kBlock + f, 1) * right2, 1e-6) << c.name << " frame " << kBlock + f;
    }
    // A loop counts both blocks, 128 frames. The one-shot counts 7 and is removed in the first
    // render, so the second adds nothing.
    EXPECT_EQ(voice->frames_played.load(), c.looping ? 2 * kBlock : kLen) << c.name;
    EXPECT_EQ(voice->finished.load(), !c.looping) << c.name;
  }
}

TEST(Mixer, DroppedHandleStopsTheVoice) {
  Mixer mixer(kRate);
  // Looping, so the voice cannot end by itself; losing the handle is what ends it.
  auto control = mixer.play(AudioSource::mono(kRate, std::vector<float>(100, 1.0f)), true);
  std::vector<float> out(64);
  mixer.render(out);
  EXPECT_EQ(mixer.voice_count(), 1u);
  // The voice now holds the last reference to the control, which the next render takes as a stop.
  control.reset();
  mixer.render(out);
  EXPECT_EQ(mixer.voice_count(), 0u);
}

TEST(Mixer, NonFiniteVolumesAreSilence) {
  // A NaN computed by game code must never play at full volume.
  Mixer mixer(kRate);
  AudioSink sink(mixer.play(AudioSource::mono(kRate, std::vector<float>(100, 1.0f)), true));
  for (float v : {NAN, INFINITY, -INFINITY}) {
    // A known nonzero volume first, so the zero read below must come from the non-finite call.
    // Infinity also gives 0 rather than the upper limit of 16.
    sink.set_volume(0.5f);
    sink.set_volume(v);
    EXPECT_EQ(sink.volume(), 0.0f) << v;
  }
  sink.set_volume(1.0f);
  // The voice itself is back at full volume, so silence here can come only from the master volume.
  mixer.set_master_volume(NAN);
  std::vector<float> out(64);
  mixer.render(out);
  EXPECT_EQ(out[10], 0.0f);
  // An invalid speed falls back to normal speed, unlike volume, which falls back to zero.
  sink.set_speed(NAN);
  EXPECT_EQ(sink.speed(), 1.0f);
}

TEST(SpatialGain, LouderNearAndPannedTowardTheNearerEar) {
  const glm::dvec3 l{-2, 0, 0}, r{2, 0, 0};
  // At half a unit away, one over the distance would be 2; the gain is expected to stop at 1.
  const StereoGain centre = spatial_gain({0, 0, -0.5}, l, r, 1.0f);
  EXPECT_FLOAT_EQ(centre.left, 1.0f);
  EXPECT_FLOAT_EQ(centre.right, 1.0f);
  // The louder ear's expected gain is one over the distance from the midpoint between the ears: 10
  // gives 0.1, and 20 straight ahead gives 0.05 in both.
  const StereoGain right = spatial_gain({10, 0, 0}, l, r, 1.0f);
  EXPECT_FLOAT_EQ(right.left, 0.0f);  // the far ear is a full ear-gap farther
  EXPECT_FLOAT_EQ(right.right, 0.1f);
  const StereoGain ahead = spatial_gain({0, 0, -20}, l, r, 1.0f);
  EXPECT_NEAR(ahead.left, 0.05, 1e-6);
  EXPECT_FLOAT_EQ(ahead.left, ahead.right);
  // With scale 0.1 a distance of 20 acts as 2, hence 0.5.
  EXPECT_NEAR(spatial_gain({0, 0, -20}, l, r, 0.1f).left, 0.5, 1e-6);  // scale shrinks distances
  const StereoGain nan = spatial_gain({NAN, 0, 0}, l, r, 1.0f);
  EXPECT_EQ(nan.left, 0.0f);
}

// An app without a sound device, whose time and sound advance only when a test asks for them.
class AudioApp : public ::testing::Test {
 protected:
  void SetUp() override {
    app.add_plugins(TimePlugin{}, TransformPlugin{});
    // Each update advances time by 1/60 s whatever the real clock says, so fades give the same
    // result on every run.
    app.insert_resource(TimeUpdateStrategy::manual(1.0 / 60.0));
    app.add_plugins(AudioPlugin{AudioOutput::Offline, kRate});
  }
  // A missing sink is recorded as a failure, but the test goes on with a shared empty sink, as a
  // reference must be returned.
  AudioSink& sink(Entity e) {
    if (AudioSink* s = app.world().get_mut<AudioSink>(e)) return *s;
    ADD_FAILURE() << "no sink";
    static AudioSink none;
    return none;
  }
  Handle<AudioSource> add(AudioSource s) { return app.world().resource_mut<Assets<AudioSource>>().add(std::move(s)); }
  // One frame of game time, then its 800 frames of sound.
  std::vector<float> frame() {
    // The update runs first, so volumes set by its systems are the targets of the block rendered
    // next.
    app.update();
    return render_audio(app.world(), kRate / 60);
  }
  App app;
};

TEST_F(AudioApp, CrossFadeOfTwoLoopsHasTheExpectedEnvelope) {
  // Two loops of whole periods (440 and 660 Hz over 0.1 s), amplitude 0.5.
  const auto a = add(AudioSource::mono(kRate, sine(440, 0.1, 0.5f)));
  const auto b = add(AudioSource::mono(kRate, sine(660, 0.1, 0.5f)));
  World& w = app.world();
  const Entity ea = w.spawn(AudioPlayer{a}, PlaybackSettings::looping());
  const Entity eb = w.spawn(AudioPlayer{b}, PlaybackSettings::looping().with_volume(0.0f));
  // Game code fades a out and b in over one second, one step per frame.
  struct Fade { double t = 0; };
  app.init_resource<Fade>();
  app.add_systems(Update, [ea, eb](ResMut<Fade> fade, Res<Time> time, Query<Entity, Mut<AudioSink>> sinks) {
    // Held at 1 once the second is over, so the last 30 of the 90 frames have b alone.
    fade->t = std::min(1.0, fade->t + time->delta);
    for (auto [e, sink] : sinks) sink->set_volume(static_cast<float>(e == ea ? 1.0 - fade->t : e == eb ? fade->t : 0));
  });
  std::vector<float> out;
  for (int i = 0; i < 90; ++i) {
    const auto f = frame();
    out.insert(out.end(), f.begin(), f.end());
  }
  // Uncorrelated tones: RMS² = A²/2 · (ga² + gb²). Each window of 6 frames
  // (0.1 s) is compared with the mean of that formula over the window.
  const std::size_t per = kRate / 60;
  // Each window is 4800 frames, which holds 44 and 66 whole periods, so the product of the two
  // tones averages out and their powers simply add.
  for (std::size_t win = 0; win + 6 <= 90; win += 6) {
    double expected2 = 0.0;
    for (std::size_t k = win; k < win + 6; ++k) {
      // Frame k's volume was set in update k (t = (k+1)/60, sounding in frame k),
      // ramped from the previous frame's value: use the frame's midpoint.
      const double t = std::clamp((static_cast<double>(k) + 0.5) / 60.0, 0.0, 1.0);
      const double ga = 1.0 - t, gb = t;
      // 0.125 is A²/2 for A = 0.5; dividing by 6 averages over the window's frames.
      expected2 += 0.125 * (ga * ga + gb * gb) / 6.0;
    }
    const double got = rms(out, 0, win * per, (win + 6) * per);
    EXPECT_NEAR(got, std::sqrt(expected2), 0.012) << "window at frame " << win;
  }
  // Ends: only b, at full level, and the two channels alike (not spatial).
  EXPECT_NEAR(rms(out, 0, 80 * per, 90 * per), 0.5 / std::sqrt(2.0), 0.005);
  EXPECT_NEAR(rms(out, 1, 80 * per, 90 * per), rms(out, 0, 80 * per, 90 * per), 1e-6);
  // The dip in the middle: both at 0.5 gives A/2.
  EXPECT_NEAR(rms(out, 0, 27 * per, 33 * per), 0.25, 0.01);
}

TEST_F(AudioApp, PlaybackModesDecideWhatHappensAtTheEnd) {
  const auto clip = add(AudioSource::mono(kRate, std::vector<float>(kRate / 60, 0.5f)));  // one frame long
  World& w = app.world();
  const Entity once = w.spawn(AudioPlayer{clip}, PlaybackSettings::once());
  const Entity gone = w.spawn(AudioPlayer{clip}, PlaybackSettings::despawn());
  const Entity removed = w.spawn(AudioPlayer{clip}, PlaybackSettings::remove());
  const Entity looping = w.spawn(AudioPlayer{clip}, PlaybackSettings::looping());
  frame();
  // Sound is rendered after the update, so a voice that ends in a render can be noticed by a later
  // update at the earliest. The bare update at the end leaves time for that.
  frame();
  app.update();
  EXPECT_TRUE(w.alive(once));
  ASSERT_TRUE(w.has<AudioSink>(once));
  // A clip played once keeps its entity and its sink, but the sink no longer holds a sound.
  EXPECT_TRUE(sink(once).empty());
  EXPECT_FALSE(w.alive(gone));
  EXPECT_TRUE(w.alive(removed));
  // Fails if either component is left; the entity itself must survive.
  EXPECT_FALSE(w.has<AudioPlayer>(removed) || w.has<AudioSink>(removed));
  ASSERT_TRUE(w.has<AudioSink>(looping));
  EXPECT_FALSE(sink(looping).empty());
}

TEST_F(AudioApp, VolumesPauseMuteAndGlobalVolume) {
  const auto dc = add(AudioSource::mono(kRate, std::vector<float>(kRate, 0.5f)));
  World& w = app.world();
  const Entity e = w.spawn(AudioPlayer{dc}, PlaybackSettings::looping().with_volume(0.5f));
  auto out = frame();
  // Sample 0.5 times volume 0.5; a constant signal makes the gain readable at any frame. Halving
  // the global volume below gives 0.125.
  EXPECT_NEAR(out[100], 0.25f, 1e-6);
  w.resource_mut<GlobalVolume>().volume = 0.5f;
  frame();  // ramps
  out = frame();
  EXPECT_NEAR(out[100], 0.125f, 1e-6);
  sink(e).mute();
  frame();
  out = frame();
  EXPECT_EQ(out[100], 0.0f);
  sink(e).unmute();
  // Unmuted before pausing, with no render in between, so the silence below comes from the pause
  // alone.
  sink(e).pause();
  // Read before rendering: a paused voice must neither sound nor advance its count.
  const auto played = sink(e).frames_played();
  out = frame();
  EXPECT_EQ(out[100], 0.0f);
  EXPECT_EQ(sink(e).frames_played(), played);
  // Despawning the entity stops its sound.
  sink(e).play();
  // Playback was resumed first, so the silence that follows is due to the despawn and not to the
  // earlier pause.
  w.despawn(e);
  frame();
  out = frame();
  EXPECT_EQ(out[100], 0.0f);
}

TEST_F(AudioApp, SpatialSoundFollowsTheListener) {
  const auto dc = add(AudioSource::mono(kRate, std::vector<float>(kRate, 1.0f)));
  World& w = app.world();
  // A gap of 4 around the origin puts the ears at x = -2 and x = 2.
  w.spawn(Transform::from_xyz(0, 0, 0), SpatialListener::with_gap(4.0f));
  const Entity src = w.spawn(AudioPlayer{dc}, PlaybackSettings::looping().with_spatial(true),
                             Transform::from_xyz(10, 0, 0));
  frame();
  auto out = frame();
  EXPECT_NEAR(out[100], 0.0f, 1e-6);  // left
  EXPECT_NEAR(out[101], 0.1f, 1e-6);  // right
  // Replaces the position, moving the source to the other side. The next frame ramps to the new
  // gains, and the one after is steady at 1/4 on the left.
  w.insert(src, Transform::from_xyz(-4, 0, 0));
  frame();
  out = frame();
  EXPECT_NEAR(out[100], 0.25f, 1e-6);
  EXPECT_NEAR(out[101], 0.0f, 1e-6);
}

// Without a sound card libasound has plenty to say: none of it reaches standard
// error, where the player would read it before the engine's own one line.
TEST(AudioDevice, AlsaErrorsGoToTheLogNotToStandardError) {
  const char* before = std::getenv("SDL_AUDIODRIVER");
  // Copied because setenv may invalidate the pointer from getenv; afterwards the pointer serves
  // only to tell whether the variable was set.
  const std::string kept = before ? before : "";
  ::setenv("SDL_AUDIODRIVER", "alsa", 1);
  // Text already buffered must go to the real stderr before the descriptor is swapped.
  std::fflush(stderr);
  // Redirecting descriptor 2 itself also catches output that C libraries write.
  const int saved = ::dup(2);
  std::FILE* captured = std::tmpfile();
  ASSERT_NE(captured, nullptr);
  ::dup2(::fileno(captured), 2);
  {
    // The inner scope destroys the app while stderr is still captured, so messages from shutdown
    // are checked too.
    App app;
    app.add_plugins(AudioPlugin{AudioOutput::Device, kRate});
  }
  // Pushes buffered text into the capture before the real stderr returns.
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  // A variable that was unset is removed again rather than left empty, so later tests see the
  // environment as it was.
  if (before) {
    ::setenv("SDL_AUDIODRIVER", kept.c_str(), 1);
  } else {
    ::unsetenv("SDL_AUDIODRIVER");
  }
  std::string text;
  // The redirected writes moved the shared file position to the end, so reading has to start over.
  std::rewind(captured);
  // c is an int so that EOF stays distinct from a byte of 0xFF.
  for (int c; (c = std::fgetc(captured)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(captured);
  // Other text is allowed, and whether a device opened is not checked, so the test also runs on
  // machines with a sound card.
  EXPECT_EQ(text.find("ALSA lib"), std::string::npos) << text;
}

}  // namespace
}  // namespace quarn::engine::audio
