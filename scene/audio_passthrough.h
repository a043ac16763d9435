// The audio of an input file copied, packet for packet, into a video being written: the span of
// the frames rendered (from `start` to `end` seconds of the input), moved to start at 0. Copied
// only where the output's container takes the codec; otherwise the video goes without it and a
// warning says so. Nothing is decoded or re-encoded.
#pragma once

#include <memory>
#include <string>

struct AVFormatContext;

namespace vorlen::scene {

struct AudioPassthrough;

// Adds the audio stream to `output` (before its header is written). Null, after the warning, when
// `input` has no audio or the container does not take it. Throws InputError when it cannot read it.
std::unique_ptr<AudioPassthrough, void (*)(AudioPassthrough*)> openAudioPassthrough(const std::string& input,
                                                                                    AVFormatContext* output,
                                                                                    double start, double end);

// Writes the packets that begin before `until` seconds of output time (interleaved with the video).
// Throws InputError when a packet cannot be written.
void copyAudioUntil(AudioPassthrough& audio, double until);

}  // namespace vorlen::scene
