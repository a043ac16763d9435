// One frei0r effect instance: its own reference host with the module loaded, a
// composition of the frame size whose only layer shows the incoming frames, the frames
// kept for birth slices, the frame clock, and the frei0r parameter values.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "frame_clock.h"
#include "frame_history.h"
#include "host/reference_host.h"

namespace vorlen::frei0r {

// A value of an effect parameter as params setup left it.
struct DefaultValue {
    int32_t id = 0;
    bool arbitrary = false;
    double value = 0;
    std::vector<uint8_t> bytes;
};

struct Instance {
    std::mutex mutex;  // frei0r allows one call per instance at a time; this keeps it so
    int32_t width = 0;
    int32_t height = 0;
    host::HostPtr host;
    std::vector<DefaultValue> defaults;
    std::vector<double> values;  // per plug-in parameter, in its own unit (see param_table.h)
    std::string settings;
    std::string reportedSettings;  // the Settings text whose problems were last reported
    bool valuesChanged = true;     // the effect needs the values applied before the next render
    double appliedRate = 0;        // the frame rate the composition was set up for
    bool renderFailureReported = false;
    FrameClock clock;
    std::shared_ptr<FrameHistory> history = std::make_shared<FrameHistory>();
};

// Null, with a one-line reason in `error`, when the module cannot be opened.
std::unique_ptr<Instance> makeInstance(const std::string& modulePath, int32_t width, int32_t height,
                                       std::string* error);

void setDouble(Instance& instance, int index, double frei0rValue);
double getDouble(const Instance& instance, int index);
void setSettings(Instance& instance, const char* text);

// Renders the incoming frame's effect into `out` (both width * height RGBA pixels).
void update(Instance& instance, double time, const uint32_t* in, uint32_t* out);

}  // namespace vorlen::frei0r
