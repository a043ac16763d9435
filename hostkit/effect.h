// The effect as a front end that hands over frames drives it: its own reference host with the
// module loaded, the defaults params setup left, the values the front end's parameter table and
// "Settings" text give, a composition whose one layer shows the kept incoming frames, and the
// oldest frame a particle still alive can have been born at.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame_history.h"
#include "host/reference_host.h"
#include "param_table.h"
#include "settings_text.h"

namespace vorlen::hostkit {

constexpr int32_t kInputLayerId = 1;
constexpr const char* kInputLayerName = "Input";
// The Settings' "Sprite" (sprite_layer.h), when one is given.
constexpr int32_t kSpriteLayerId = 2;
constexpr const char* kSpriteLayerName = "Sprite";

// A value of an effect parameter as params setup left it.
struct DefaultValue {
    int32_t id = 0;
    bool arbitrary = false;
    double value = 0;
    std::vector<uint8_t> bytes;
};

std::vector<DefaultValue> readDefaults(host::Host& h);

// The value of one of the table's own parameters: from Settings when it names it, else `values`
// (one per table parameter, in its own unit).
double ownValue(const SettingsText& text, const std::vector<double>& values, ParamRole role);

// The composition's size and time base, and the layer that shows `history`'s frames.
void setUpComposition(host::Host& h, int32_t width, int32_t height, double fps,
                      const std::shared_ptr<FrameHistory>& history);

// The defaults, then the preset Settings names, then the table's effect parameters moved from
// their defaults, then with a "Sprite" "Shape" Layer and "Custom Layer" the sprite, then the
// Settings items in the order written. Returns one line per problem.
std::vector<std::string> applyValues(host::Host& h, const std::vector<DefaultValue>& defaults,
                                     const SettingsText& text, const std::vector<double>& values);

struct ClockAt {
    double simSeconds = 0;     // "Prerun" plus the frames so far, each scaled by "Sim Scale"
    int64_t oldestNeeded = 0;  // the first frame a particle still alive can have been born at
};

// The simulation time summed so far, so that frames in sequence add only their own step: a
// stream hours long costs no more per frame than its first minute. Reset it whenever the
// values change.
struct SimClockSum {
    double fps = 0;
    int64_t frame = 0;   // the frames summed: 0 to frame - 1
    double elapsed = 0;  // their sum
};

// `sum`, when given, carries the sum from the previous call; a frame before it sums again from 0.
ClockAt clockAt(host::Host& h, int64_t frame, double fps, SimClockSum* sum = nullptr);

// Bytes of past frames a clip may keep: `capMiB`, or a share of the machine's memory when 0.
size_t capBytes(double capMiB);

}  // namespace vorlen::hostkit
