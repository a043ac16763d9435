// The simulation's time arithmetic, in the form that stays exact at the frame's time.
//
// Float seconds are how the simulation has always counted. They stay exact while the spacing u of
// floats at the frame's simulation time (the step between neighbouring floats in its binade) is
// finer than the spacing of births, u < 1 / birth rate, so every index keeps a birth time of its own
// in index order and is a float integer itself, and no coarser than 1/64 of a frame step,
// u <= h / 64, so a step time is off by at most 1/128 of a step. At 24 to 30 fps with up to 2047
// births a second that holds up to 8192 s (2 h 16 min: frame 245,760 at 30 fps, 204,800 at 25,
// 196,608 at 24); at 50 or 60 fps up to 4096 s (frame 245,760 at 60 fps); at 9999 births a second
// up to 1024 s. Frames inside keep their float arithmetic bit for bit.
//
// Beyond it a float clock clumps births into bursts of one float (1/32 s at 92 h), skips births in
// the layer-sampling slices and drops steps. There the frame's time and every birth time are
// doubles (index / rate), and ages and step times are measured from each particle's own birth, so
// the only floats are times no larger than a particle's life.
#pragma once

#include "frame_data/effect_params.h"

namespace vorlen {

// True when float seconds are exact at this simulation time (above).
bool floatTimeIsExact(float simTime, float birthRate, float frameRate);

// Sets the snapshot's simulation time and the form its times are computed in (render stage 3).
void setSimulationTime(EffectParams& p, double seconds);

}  // namespace vorlen
