#pragma once
#include <vector>

namespace quarn::soundgen {
struct Sound;
// The ten ambient layers, two loops each, as folders of variants.
void add_ambient_sounds(std::vector<Sound>& out);
// Two chord loops per music mood.
void add_music(std::vector<Sound>& out);
// Unit voices (formant vowels, or espeak-ng) and job sounds, as numbered files.
void add_voices(std::vector<Sound>& out, bool espeak);
void add_jobs(std::vector<Sound>& out);
// The chat's whisper chime (MP3, as the chat card loads it).
void add_interface_sounds(std::vector<Sound>& out);
}  // namespace quarn::soundgen
