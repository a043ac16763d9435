// The loudness of a sound file per composition frame, through FFmpeg's libraries (a WAV, or the
// audio track of a video): the channels mixed to mono at 48 kHz, filtered to the band chosen
// (low: below 250 Hz; mid: 250 Hz to 4 kHz; high: above 4 kHz; full: all; 24 dB an octave
// beyond each edge), and for frame k the
// mean power of the frame's duration of audio ending at its time (k / fps), in dBFS mapped from
// -60..0 onto 0..1, then smoothed: rising by 1 - exp(-frame / attack) of the way per frame, falling
// by 1 - exp(-frame / release). Causal: frame k depends on the audio up to its time only.
#pragma once

#include <string>
#include <vector>

#include "aesdk/aesdk.h"
#include "scene/scene.h"

namespace vorlen::scene {

// One value 0..1 per frame 0..frames-1 of a time base of timeScale / timeStep frames per second.
// After the audio ends it is silent; the list stops once the level has fallen to where it stays,
// and the frames after it hold its last value. Memory is a frame's audio and the list, however
// long the file: the audio past the last frame is not decoded. Throws InputError with one line for a missing
// or unreadable file, or one without audio.
std::vector<double> audioEnvelope(const std::string& path, AudioBand band, double attack, double release,
                                  A_u_long timeScale, A_long timeStep, A_long frames);

}  // namespace vorlen::scene
