// One frei0r effect instance: its own reference host with the module loaded, a
// composition of the frame size whose only layer shows the clip's kept frames, the
// frei0r parameter values, and the strips of a frame a host hands over in parts.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/reference_host.h"
#include "hostkit/effect.h"
#include "hostkit/settings_text.h"
#include "timeline.h"

namespace vorlen::frei0r {

// Horizontal strips of one frame that a host handed to this instance side by side (MLT's
// threads=N cuts each frame so); kept in memory order, which is the frame's row order.
struct Strip {
    const uint32_t* in = nullptr;
    uint32_t* out = nullptr;
};
struct PendingStrips {
    double time = 0;
    std::vector<Strip> strips;
};

struct Instance {
    std::mutex mutex;  // frei0r allows one call per instance at a time; this keeps it so
    uint64_t serial = 0;
    int32_t width = 0;  // as constructed: a whole frame, or one strip of it
    int32_t height = 0;
    host::HostPtr host;
    std::vector<hostkit::DefaultValue> defaults;
    std::vector<double> values;  // per plug-in parameter, in its own unit (see hostkit/param_table.h)
    std::string settings;
    std::string parsedSettings = "\x01";  // the text `parsed` was read from
    hostkit::SettingsText parsed;
    bool valuesChanged = true;  // the effect needs the values applied before the next render
    double appliedRate = 0;     // the frame rate the composition was set up for
    int32_t appliedHeight = 0;  // the frame height the composition was set up for
    std::shared_ptr<Timeline> timeline;
    int64_t lastFrame = -1;       // the frame last rendered
    hostkit::SimClockSum simSum;  // the simulation time up to the frame last rendered
    PendingStrips pending;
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
