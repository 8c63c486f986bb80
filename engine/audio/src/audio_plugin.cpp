/*
 * Connects entities that carry a sound to one shared Mixer and sends its output to SDL. In
 * PostUpdate, once transforms are done, a chain of systems sets the master volume, starts players
 * whose source has loaded, refreshes the gains of spatial sounds and deals with sounds that ended.
 * The game thread and SDL's audio thread meet in the Mixer and in the atomics of VoiceControl,
 * which the systems reach through AudioSink. When no device opens, advance_silently pulls blocks
 * from the mixer in place of the SDL callback.
 */
#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <SDL.h>

#include "quarn/core/log.hpp"
#include "quarn/engine/audio/audio.hpp"
#include "quarn/engine/audio/mixer.hpp"
#include "quarn/engine/ecs.hpp"

namespace quarn::engine::audio {
namespace {

auto logger() { return core::log("engine::audio"); }

struct AudioMixer {
  std::shared_ptr<Mixer> mixer;
};

// The SDL device; closed before the mixer it calls into goes (resources are
// dropped in reverse order of insertion).
struct AudioDevice {
  SDL_AudioDeviceID id = 0;
  // No device: the mixer is advanced by frame time instead, so that sounds
  // still end (and their entities go) on machines without sound.
  bool silent = false;
  AudioDevice() = default;
  // Leaves id 0 behind, so the moved-from object's destructor does not close the device that now
  // belongs here.
  AudioDevice(AudioDevice&& o) noexcept : id(std::exchange(o.id, 0)), silent(o.silent) {}
  AudioDevice& operator=(AudioDevice&& o) noexcept {
    // The swap hands a device held here to o, whose destructor closes it.
    std::swap(id, o.id);
    silent = o.silent;
    return *this;
  }
  ~AudioDevice() {
    if (id != 0) {
      SDL_CloseAudioDevice(id);
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
  }
};

void sdl_callback(void* user, Uint8* stream, int len) {
  auto* mixer = static_cast<Mixer*>(user);
  // SDL counts bytes while the mixer takes floats: 1024 stereo frames arrive as len 8192 and
  // become a span of 2048 samples.
  mixer->render(std::span<float>(reinterpret_cast<float*>(stream), static_cast<std::size_t>(len) / sizeof(float)));
}

// libasound writes its errors to standard error (nine lines when a machine has no
// sound card) unless given a handler. SDL loads it at run time, so the handler
// is set the same way, in the same library: opening it again returns SDL's copy.
using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int err, const char* fmt, ...);
using AlsaSetErrorHandler = int (*)(AlsaErrorHandler handler);

void alsa_error_to_log(const char* file, int line, const char* function, int err, const char* fmt, ...) {
  char text[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt ? fmt : "", args);
  va_end(args);
  // strerror wants a positive errno, so an err of -2 is looked up as 2; 0 adds no suffix.
  logger()->debug("ALSA {}:{} ({}) {}{}{}", file ? file : "?", line, function ? function : "?", text,
                  err != 0 ? ": " : "", err != 0 ? std::strerror(err < 0 ? -err : err) : "");
}

void route_alsa_errors_to_log() {
  // The static makes the lookup run once, however often a device is opened. open_device calls this
  // before SDL_InitSubSystem, so that messages from ALSA's start-up already go to the log.
  static const bool routed = [] {
    void* alsa = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);  // kept open: SDL shares it
    if (alsa == nullptr) return false;                               // no ALSA: nothing to quiet
    auto set = reinterpret_cast<AlsaSetErrorHandler>(::dlsym(alsa, "snd_lib_error_set_handler"));
    return set != nullptr && set(alsa_error_to_log) == 0;
  }();
  (void)routed;
}

AudioDevice open_device(Mixer& mixer) {
  AudioDevice d;
  route_alsa_errors_to_log();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    logger()->warn("uscita audio non disponibile, audio muto: {}", SDL_GetError());
    d.silent = true;
    return d;
  }
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(mixer.sample_rate());
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = 1024;
  want.callback = sdl_callback;
  want.userdata = &mixer;
  SDL_AudioSpec have{};
  // With 0 as the allowed changes SDL converts to what the hardware takes, so the callback gets
  // stereo floats at the mixer's rate and `have` needs no check.
  d.id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (d.id == 0) {
    logger()->warn("uscita audio non disponibile, audio muto: {}", SDL_GetError());
    // id is 0 on this path, so the destructor will not balance the SDL_InitSubSystem above; it has
    // to be done here.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    d.silent = true;
    return d;
  }
  SDL_PauseAudioDevice(d.id, 0);
  return d;
}

// The inserted sink marks a player as started: Without<AudioSink> then keeps it from being started
// twice. A player whose source is still loading is tried again on the next run. Volume, speed,
// pause and mute are copied from PlaybackSettings once, here; later changes go through the sink.
void start_players(Commands commands, Res<AudioMixer> mixer, Res<Assets<AudioSource>> sources,
                   Query<Entity, AudioPlayer, Opt<PlaybackSettings>, Without<AudioSink>> players) {
  for (auto [e, player, settings] : players) {
    const AudioSource* source = sources->get(player.source);
    if (!source) continue;  // still loading
    const PlaybackSettings s = settings ? *settings : PlaybackSettings{};
    AudioSink sink(mixer->mixer->play(*source, s.mode == PlaybackMode::Loop));
    sink.set_volume(s.volume);
    sink.set_speed(s.speed);
    if (s.paused) sink.pause();
    if (s.muted) sink.mute();
    if (s.spatial) {  // silent until the first spatial update places it
      sink.control()->gain_left = 0.0f;
      sink.control()->gain_right = 0.0f;
    }
    commands.entity(e).insert(std::move(sink));
  }
}

// Takes the first listener found and turns its ear offsets into world positions. Without a
// listener, or for an emitter without GlobalTransform, both gains become 0, but the voice is not
// stopped.
void update_spatial(Query<AudioSink, PlaybackSettings, Opt<GlobalTransform>> sinks,
                    Query<SpatialListener, GlobalTransform> listeners) {
  auto listener = listeners.first();
  for (auto [sink, settings, at] : sinks) {
    if (!settings.spatial || !sink.control()) continue;
    StereoGain g{0.0f, 0.0f};
    if (listener && at) {
      const auto& [l, lt] = *listener;
      g = spatial_gain(at->translation, lt.transform_point(glm::dvec3(l.left_ear)),
                       lt.transform_point(glm::dvec3(l.right_ear)), settings.spatial_scale);
    }
    sink.control()->gain_left = g.left;
    sink.control()->gain_right = g.right;
  }
}

void apply_global_volume(Res<GlobalVolume> volume, Res<AudioMixer> mixer) {
  if (volume.is_changed()) mixer->mixer->set_master_volume(volume->volume);
}

void finish_players(Commands commands, Query<Entity, AudioSink, Opt<PlaybackSettings>> sinks) {
  for (auto [e, sink, settings] : sinks) {
    if (!sink.empty()) continue;
    // Once and Loop match neither branch: the finished sink stays on the entity, which also keeps
    // start_players from playing the sound again.
    const PlaybackMode mode = settings ? settings->mode : PlaybackMode::Once;
    if (mode == PlaybackMode::Despawn) {
      commands.entity(e).despawn_recursive();
    } else if (mode == PlaybackMode::Remove) {
      // AudioPlayer has to go along with the sink, since a player left without one would match
      // start_players and sound again.
      commands.entity(e).remove<AudioPlayer>().remove<PlaybackSettings>().remove<AudioSink>();
    }
  }
}

// Without a device the mixer still runs, at the pace of frame time.
void advance_silently(Res<AudioDevice> device, Res<AudioMixer> mixer, Res<Time> time, Local<std::vector<float>> scratch) {
  if (!device->silent) return;
  // A long stall advances the sounds by at most 0.25 s, 12000 frames at 48000 Hz, which also
  // bounds the scratch buffer.
  const double seconds = std::clamp(time->delta, 0.0, 0.25);
  const auto frames = static_cast<std::size_t>(seconds * mixer->mixer->sample_rate());
  scratch->resize(frames * 2);
  mixer->mixer->render(*scratch);
}

}  // namespace

// Pan is positive when the right ear is nearer. With ears at x = -2 and 2, scale 1 and the emitter
// at x = 10, the distance is 10 and the gain 0.1; the ears are 12 and 8 away, so pan is (12 - 8) /
// 4 = 1, giving left 0 and right 0.1. Ears at the same point leave pan at 0 and avoid the
// division.
StereoGain spatial_gain(glm::dvec3 emitter, glm::dvec3 left_ear, glm::dvec3 right_ear, float scale) {
  const double s = std::isfinite(scale) && scale > 0.0f ? scale : 1.0;
  const glm::dvec3 centre = (left_ear + right_ear) * 0.5;
  const double distance = glm::length(emitter - centre) * s;
  const double gain = 1.0 / std::max(1.0, distance);
  const double gap = glm::length(right_ear - left_ear);
  double pan = 0.0;
  if (gap > 0.0) pan = std::clamp((glm::length(emitter - left_ear) - glm::length(emitter - right_ear)) / gap, -1.0, 1.0);
  // An emitter infinitely far away makes pan infinity minus infinity, a NaN that std::clamp lets
  // through; it becomes silence here instead of reaching the mixer.
  if (!std::isfinite(gain) || !std::isfinite(pan)) return {0.0f, 0.0f};
  // The farther ear alone is turned down: pan 0.5 gives factors 0.5 left and 1 right.
  return {static_cast<float>(gain * std::min(1.0, 1.0 - pan)), static_cast<float>(gain * std::min(1.0, 1.0 + pan))};
}

void AudioPlugin::build(App& app) const {
  init_asset<AudioSource>(app);
  if (auto* server = app.world().get_resource_mut<AssetServer>()) {
    server->register_loader<AudioSource>({"wav", "ogg", "oga", "flac", "mp3"},
                                         [](std::span<const std::uint8_t> bytes, LoadContext&) { return decode_audio(bytes); });
  }
  const std::uint32_t rate = std::clamp<std::uint32_t>(sample_rate, 8000, 192000);
  auto mixer = std::make_shared<Mixer>(rate);
  app.insert_resource(AudioMixer{mixer});
  app.init_resource<GlobalVolume>();
  if (output == AudioOutput::Device) {
    // SDL gets a bare pointer to the mixer, so the AudioMixer resource that owns it is inserted
    // first. With Offline output neither the device nor advance_silently exists, and sounds
    // advance through render_audio.
    app.insert_resource(open_device(*mixer));
    app.add_systems(Last, advance_silently);
  }
  app.add_systems(PostUpdate, chain(apply_global_volume, start_players, update_spatial, finish_players)
                                  .after<TransformSystems>());
}

std::vector<float> render_audio(World& world, std::size_t frames) {
  std::vector<float> out(frames * 2);
  world.resource<AudioMixer>().mixer->render(out);
  return out;
}

}  // namespace quarn::engine::audio
