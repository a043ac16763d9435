#include "instance.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "diagnostics.h"
#include "hostkit/param_table.h"
#include "hostkit/pixels.h"

namespace vorlen::frei0r {
namespace {

using hostkit::ParamRole;
using hostkit::Rgba8Frame;

// How long a frame waits for an earlier one that another instance of the clip is being handed.
constexpr auto kParallelWait = std::chrono::seconds(2);

std::atomic<uint64_t> nextSerial{1};

double ownValue(const Instance& instance, ParamRole role) {
    return hostkit::ownValue(instance.parsed, instance.values, role);
}

void readSettings(Instance& instance) {
    if (instance.parsedSettings == instance.settings) return;
    instance.parsed = hostkit::readSettingsText(instance.settings);
    instance.parsedSettings = instance.settings;
}

void setUpComposition(Instance& instance, double fps, int32_t height) {
    hostkit::setUpComposition(*instance.host, instance.width, height, fps, instance.timeline->history);
    instance.appliedRate = fps;
    instance.appliedHeight = height;
}

// Problems are reported once per clip.
void applyValues(Instance& instance) {
    const std::vector<std::string> problems =
        hostkit::applyValues(*instance.host, instance.defaults, instance.parsed, instance.values);
    Timeline& t = *instance.timeline;
    std::lock_guard lock(t.mutex);
    if (!t.reportedSettings) {
        for (const std::string& line : problems) reportProblem(line + " (ignored)");
        t.reportedSettings = true;
    }
    instance.simSum = {};
    instance.valuesChanged = false;
}

// Waits, within a bound, until the clip holds every frame from `first` up to `frame`: another
// instance of the clip may be about to keep one of them.
void awaitEarlierFrames(Timeline& t, int64_t first, int64_t frame) {
    auto allHeld = [&] {
        std::lock_guard lock(t.history->mutex);
        for (int64_t f = first; f < frame; ++f)
            if (!t.history->frames.count(f)) return false;
        return true;
    };
    std::unique_lock lock(t.mutex);
    t.arrived.wait_for(lock, kParallelWait, allHeld);
}

void fillTransparent(uint32_t* out, size_t pixels) { std::fill(out, out + pixels, 0u); }

std::string numberText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Renders one whole frame of `height` rows and writes it to the strips it came in.
void renderWhole(Instance& instance, double time, const uint32_t* in, int32_t height,
                 const std::vector<Strip>& strips, bool mayWait) {
    if (!instance.timeline || instance.timeline->height != height ||
        instance.timeline->settings != instance.settings)
        instance.timeline = joinTimeline(instance.width, height, instance.settings, instance.timeline),
        instance.appliedRate = 0, instance.valuesChanged = true;
    Timeline& t = *instance.timeline;

    int64_t frame = 0;
    double fps = 30;
    size_t instances = 1;
    bool warnTime = false;
    {
        std::unique_lock lock(t.mutex);
        t.clock.setRate = ownValue(instance, ParamRole::FrameRate);
        t.clock.startSeconds = ownValue(instance, ParamRole::StartTime);
        t.clock.unitKnown = hostkit::hostGivesSeconds();
        // Frames without a time are counted by the instance that is handed them.
        t.clock.lastFrame = instance.lastFrame;
        const size_t timesBefore = t.clock.times.size();
        frame = hostkit::frameForUpdate(t.clock, time);
        // A time seen before (hosts render some frames twice) teaches the clock nothing new.
        const bool newTime = t.clock.times.size() > timesBefore;
        t.instances.insert(instance.serial);
        // The rate comes from the steps between update times. A first frame after the clip's
        // start may be a parallel host's second worker's (the first is about to hand over
        // frame 0), and while only two times are known their step may span a frame another
        // worker is being handed: such frames wait, within a bound, for the times that fix the rate.
        auto rateUnsure = [&] {
            if (!mayWait || !newTime || t.clock.setRate > 0 || t.clock.timeless) return false;
            return (t.clock.times.size() < 2 && time > 0) ||
                   (t.instances.size() > 1 && t.clock.times.size() < 3);
        };
        t.arrived.notify_all();  // a new time or instance may settle another's wait
        if (rateUnsure()) {
            // When every instance of the clip waits, no frame that could settle it is coming.
            ++t.waiting;
            t.arrived.notify_all();
            t.arrived.wait_for(lock, kParallelWait, [&] {
                return !rateUnsure() || (t.instances.size() > 1 && t.waiting >= t.instances.size());
            });
            --t.waiting;
            t.arrived.notify_all();
            frame = hostkit::frameAtTime(t.clock, time);
        }
        instances = t.instances.size();
        instance.lastFrame = frame;
        fps = hostkit::framesPerSecond(t.clock);
        // Frames kept while the rate was still being learned move to their numbers at the new rate.
        if (t.keyedRate > 0 && t.keyedRate != fps) hostkit::rekeyFrames(*t.history, fps / t.keyedRate);
        t.keyedRate = fps;
        if (t.clock.timeless && t.clock.setRate <= 0 && !t.warnedTime) warnTime = t.warnedTime = true;
    }
    if (warnTime)
        reportProblem("the host gives no usable frame times: frames are counted at " + numberText(fps) +
                      " fps; set \"Frame Rate\" to the clip's rate");
    if (fps != instance.appliedRate || height != instance.appliedHeight)
        setUpComposition(instance, fps, height);
    if (instance.valuesChanged) applyValues(instance);

    const size_t pixels = static_cast<size_t>(instance.width) * height;
    const hostkit::FramePtr incoming = hostkit::copyToFrame(
        reinterpret_cast<const uint8_t*>(in), static_cast<size_t>(instance.width) * 4, instance.width, height);
    hostkit::keepFrame(*t.history, frame, incoming);
    {
        std::lock_guard lock(t.mutex);
        t.arrived.notify_all();
    }
    const hostkit::ClockAt clock = hostkit::clockAt(*instance.host, frame, fps, &instance.simSum);
    // Parallel workers each hand over one frame at a time, so the frames still missing are
    // at most a couple per worker behind this one.
    if (mayWait && instances > 1)
        awaitEarlierFrames(t, std::max<int64_t>({clock.oldestNeeded + 1, frame - 2 * int64_t(instances), 0}),
                           frame);

    host::RenderRequest request;
    request.frame = static_cast<double>(frame);
    request.depth = 8;
    request.readBack = false;  // the output is read from its 8-bit world
    request.clearOutput = false;
    host::RenderResult result = host::render(*instance.host, request);
    const bool particlesOnly = ownValue(instance, ParamRole::ParticlesOnly) >= 0.5;
    std::vector<uint32_t> whole;
    uint32_t* out = strips.size() == 1 ? strips[0].out : (whole.resize(pixels), whole.data());
    if (result.err != PF_Err_NONE || result.width != instance.width || result.height != height) {
        if (!instance.renderFailureReported)
            reportProblem("the effect failed frame " + std::to_string(frame) + " (error " +
                          std::to_string(result.err) + "); the frame passes through unchanged");
        instance.renderFailureReported = true;
        std::copy(in, in + pixels, out);
    } else {
        hostkit::writeOutput(result, particlesOnly ? nullptr : incoming.get(), out);
    }
    host::recycleOutput(*instance.host, result);
    if (strips.size() > 1) {
        const size_t stripPixels = static_cast<size_t>(instance.width) * instance.height;
        for (size_t i = 0; i < strips.size(); ++i)
            std::copy(out + i * stripPixels, out + (i + 1) * stripPixels, strips[i].out);
    }

    const size_t cut = hostkit::trimHistory(
        *t.history, clock.oldestNeeded, hostkit::capBytes(ownValue(instance, ParamRole::MemoryCap)), frame);
    bool warnCap = false;
    {
        std::lock_guard lock(t.mutex);
        if (cut > 0 && !t.warnedCap) warnCap = t.warnedCap = true;
    }
    if (warnCap)
        reportProblem(
            "\"Memory Cap\" holds fewer past frames than particles still alive were born in (frame " +
            std::to_string(frame) + "): later frames are approximate; raise it or set it to 0");
}

bool sideBySide(const PendingStrips& pending, int32_t width, int32_t height, const uint32_t* in) {
    const ptrdiff_t stripPixels = static_cast<ptrdiff_t>(width) * height;
    return in == pending.strips.front().in - stripPixels || in == pending.strips.back().in + stripPixels;
}

}  // namespace

std::unique_ptr<Instance> makeInstance(const std::string& modulePath, int32_t width, int32_t height,
                                       std::string* error) {
    std::string why;
    host::HostPtr h = host::openHost(modulePath, {}, &why);
    if (!h) {
        if (error) *error = "cannot load the effect module " + modulePath + ": " + why;
        return nullptr;
    }
    auto instance = std::make_unique<Instance>();
    instance->serial = nextSerial++;
    instance->width = width;
    instance->height = height;
    instance->host = std::move(h);
    instance->defaults = hostkit::readDefaults(*instance->host);
    for (const hostkit::PluginParam& p : hostkit::pluginParams()) instance->values.push_back(p.defaultValue);
    return instance;
}

void setDouble(Instance& instance, int index, double frei0rValue) {
    const auto& params = hostkit::pluginParams();
    if (index < 0 || static_cast<size_t>(index) >= params.size()) return;
    const hostkit::PluginParam& p = params[index];
    const double value = p.kind == hostkit::ParamKind::Bool ? (frei0rValue >= 0.5 ? 1.0 : 0.0)
                                                            : hostkit::toOwnUnit(p, frei0rValue);
    std::lock_guard lock(instance.mutex);
    if (instance.values[index] == value) return;
    instance.values[index] = value;
    if (p.role == ParamRole::Effect) instance.valuesChanged = true;
}

double getDouble(const Instance& instance, int index) {
    const auto& params = hostkit::pluginParams();
    if (index < 0 || static_cast<size_t>(index) >= params.size()) return 0;
    const hostkit::PluginParam& p = params[index];
    const double value = instance.values[index];
    return p.kind == hostkit::ParamKind::Bool ? value : hostkit::toFrei0rUnit(p, value);
}

void setSettings(Instance& instance, const char* text) {
    std::lock_guard lock(instance.mutex);
    const std::string next = text ? text : "";
    if (next == instance.settings) return;
    instance.settings = next;
    instance.valuesChanged = true;
}

void update(Instance& instance, double time, const uint32_t* in, uint32_t* out) {
    std::lock_guard lock(instance.mutex);
    if (!out) return;
    const size_t stripPixels = static_cast<size_t>(instance.width) * instance.height;
    if (!in) {
        fillTransparent(out, stripPixels);
        return;
    }
    readSettings(instance);

    // A host that cuts frames into strips calls once per strip with the same time and
    // pointers into one frame; the last strip renders the whole frame and writes every
    // strip (the host reads none before all its calls returned).
    PendingStrips& pending = instance.pending;
    if (!pending.strips.empty() && pending.time == time &&
        sideBySide(pending, instance.width, instance.height, in)) {
        const Strip strip{in, out};
        const bool before = in < pending.strips.front().in;
        pending.strips.insert(before ? pending.strips.begin() : pending.strips.end(), strip);
    } else {
        pending = {time, {{in, out}}};
    }
    const int count = static_cast<int>(pending.strips.size());
    const int known = stripCount(instance.width, instance.height);
    if (count < known) {
        // Until the last strip comes, this one shows its input, in case it never does.
        std::copy(in, in + stripPixels, out);
        return;
    }
    if (count > known) learnStripCount(instance.width, instance.height, count);
    const std::vector<Strip> strips = pending.strips;
    if (count > 1) pending.strips.clear();
    // Strips are consecutive rows of one frame, so the first strip's pointer reaches them all.
    renderWhole(instance, time, strips.front().in, instance.height * count, strips, count == 1 && known == 1);
}

}  // namespace vorlen::frei0r
