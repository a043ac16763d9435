#include "instance.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>

#include "diagnostics.h"
#include "hostkit/param_table.h"
#include "hostkit/pixels.h"
#include "hostkit/sprite_layer.h"
#include "scene/input_error.h"

namespace vorlen::frei0r {
namespace {

using hostkit::ParamRole;
using hostkit::Rgba8Frame;

// Renders of a clip after which an instance that rendered none of them no longer holds its frames.
constexpr uint64_t kNeedsKept = 64;
// How long a frame waits for an earlier one that another instance of the clip is being handed.
constexpr auto kParallelWait = std::chrono::milliseconds(2000);
constexpr auto kUnseenWorkerWait = std::chrono::milliseconds(250);
constexpr int64_t kUnseenWorkerFrames = 8;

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
    if (instance.parsed.sprite) try {
            hostkit::addSpriteLayer(*instance.host, *instance.parsed.sprite);
        } catch (const scene::InputError& e) {
            reportProblem(std::string("Settings: 'Sprite': ") + e.what() + " (ignored)");
        }
    instance.appliedRate = fps;
    instance.appliedHeight = height;
}

// The clip's instances apply the same values, so its problems are reported once for them all.
void applyValues(Instance& instance) {
    const std::vector<std::string> problems =
        hostkit::applyValues(*instance.host, instance.defaults, instance.parsed, instance.values);
    hostkit::reportValueProblems(instance.timeline->reports, problems);
    instance.simSum = {};
    instance.valuesChanged = false;
}

// Waits, within a bound, until the clip holds every frame from `first` up to `frame`: another
// instance of the clip may be about to keep one of them.
void awaitEarlierFrames(Timeline& t, int64_t first, int64_t frame, std::chrono::milliseconds bound) {
    auto allHeld = [&] {
        std::lock_guard lock(t.history->mutex);
        for (int64_t f = first; f < frame; ++f)
            if (!t.history->frames.count(f)) return false;
        return true;
    };
    std::unique_lock lock(t.mutex);
    t.arrived.wait_for(lock, bound, allHeld);
}

// A parallel host's next worker shows itself only with its first frame. Until then, a frame at
// the clip's start that skips one or two after the instance's last may be ahead of a worker still
// being handed them. The wait is short: a serial host that skips frames there pays it once.
bool mayBeAheadOfAnUnseenWorker(int64_t previous, int64_t frame) {
    return frame > previous + 1 && frame - previous <= 3 && frame <= kUnseenWorkerFrames;
}

void fillTransparent(uint32_t* out, size_t pixels) { std::fill(out, out + pixels, 0u); }

// The clip this frame belongs to: another one when the frame height (strips) or the Settings text
// changed, or when the frame is not of the clip the instance rendered so far.
void joinClip(Instance& instance, double time, uint64_t digest, int32_t height) {
    const HandedFrame handed{frameMoment(time, instance.lastFrame + 1), digest, instance.serial};
    std::shared_ptr<Timeline> t =
        joinTimeline(instance.width, height, instance.settings, instance.timeline, handed);
    if (t == instance.timeline) return;
    instance.timeline = std::move(t);
    instance.appliedRate = 0;
    instance.valuesChanged = true;
}

struct NumberedFrame {
    int64_t frame = 0;
    double fps = 30;
    size_t instances = 1;  // the instances rendering the clip
};

// The frame an update at `time` renders, on the clip's clock (under its lock).
NumberedFrame numberFrame(Instance& instance, Timeline& t, double time, bool mayWait) {
    std::unique_lock lock(t.mutex);
    t.clock.setRate = ownValue(instance, ParamRole::FrameRate);
    t.clock.startSeconds = ownValue(instance, ParamRole::StartTime);
    t.clock.unitKnown = hostkit::hostGivesSeconds();
    // Frames without a time are counted by the instance that is handed them.
    t.clock.lastFrame = instance.lastFrame;
    const size_t timesBefore = t.clock.times.size();
    NumberedFrame out;
    out.frame = hostkit::frameForUpdate(t.clock, time);
    // A time seen before (hosts render some frames twice) teaches the clock nothing new.
    const bool newTime = t.clock.times.size() > timesBefore;
    t.instances.insert(instance.serial);
    // The rate comes from the steps between update times. A first frame after the clip's
    // start may be a parallel host's second worker's (the first is about to hand over
    // frame 0), and while only two times are known their step may span a frame another
    // worker is being handed: such frames wait, within a bound, for the times that fix the rate.
    auto rateUnsure = [&] {
        if (!mayWait || !newTime || t.clock.setRate > 0 || t.clock.timeless) return false;
        return (t.clock.times.size() < 2 && time > 0) || (t.instances.size() > 1 && t.clock.times.size() < 3);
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
        out.frame = hostkit::frameAtTime(t.clock, time);
    }
    out.instances = t.instances.size();
    out.fps = hostkit::framesPerSecond(t.clock);
    instance.lastFrame = out.frame;
    // Frames kept while the rate was still being learned move to their numbers at the new rate.
    if (t.keyedRate > 0 && t.keyedRate != out.fps) hostkit::rekeyFrames(*t.history, out.fps / t.keyedRate);
    t.keyedRate = out.fps;
    const bool warnTime = t.clock.timeless && t.clock.setRate <= 0;
    lock.unlock();
    if (out.frame >= hostkit::kLastFrame)
        hostkit::reportOnce(t.reports, "frame times past the last frame (" +
                                           std::to_string(hostkit::kLastFrame) + ") render as that frame");
    if (warnTime)
        hostkit::reportOnce(t.reports, "the host gives no usable frame times: frames are counted at " +
                                           hostkit::numberText(out.fps) +
                                           " fps; set \"Frame Rate\" to the clip's rate");
    return out;
}

// The composition and the values as this frame needs them.
void prepareHost(Instance& instance, double fps, int32_t height) {
    if (fps != instance.appliedRate || height != instance.appliedHeight)
        setUpComposition(instance, fps, height);
    if (instance.valuesChanged) applyValues(instance);
}

// Keeps the incoming frame in the clip's past and wakes instances waiting for it.
void keepIncoming(Timeline& t, int64_t frame, const hostkit::FramePtr& incoming) {
    hostkit::keepFrame(*t.history, frame, incoming);
    std::lock_guard lock(t.mutex);
    t.arrived.notify_all();
}

// The effect's frame into `out`; when it fails, the frame passes through unchanged and one line
// says so (see the error policy in hostkit/effect.h).
void renderInto(Instance& instance, int64_t frame, const Rgba8Frame& incoming, uint32_t* out) {
    const bool particlesOnly = ownValue(instance, ParamRole::ParticlesOnly) >= 0.5;
    Timeline& t = *instance.timeline;
    PF_Err err = PF_Err_NONE;
    std::string failure;
    try {
        if (hostkit::renderEightBit(*instance.host, frame, particlesOnly ? nullptr : &incoming, out, &err)) {
            hostkit::renderSucceeded(t.reports);
            return;
        }
        failure = hostkit::failedFrameText(static_cast<double>(frame), err);
    } catch (const std::exception& e) {
        failure = hostkit::failedFrameText(static_cast<double>(frame), e.what());
    }
    hostkit::reportRenderFailure(t.reports, failure, "the frame passes through unchanged");
    hostkit::copyFramePixels(incoming, out);
}

// The oldest frame any instance that rendered the clip lately still needs, `oldestNeeded` being
// this one's. An instance that stopped rendering (a muted track) no longer holds frames back
// after the others rendered kNeedsKept frames.
int64_t oldestNeededByAny(Timeline& t, uint64_t serial, int64_t oldestNeeded) {
    std::lock_guard lock(t.mutex);
    t.needs[serial] = {oldestNeeded, ++t.renders};
    int64_t oldest = oldestNeeded;
    for (auto it = t.needs.begin(); it != t.needs.end();) {
        if (t.renders - it->second.render > kNeedsKept) {
            it = t.needs.erase(it);
        } else {
            oldest = std::min(oldest, it->second.oldest);
            ++it;
        }
    }
    return oldest;
}

// Drops the kept frames no particle still alive needs, within the memory cap.
void trimKept(Instance& instance, int64_t frame, int64_t ownOldestNeeded) {
    Timeline& t = *instance.timeline;
    const int64_t oldestNeeded = oldestNeededByAny(t, instance.serial, ownOldestNeeded);
    const size_t cap = hostkit::capBytes(ownValue(instance, ParamRole::MemoryCap));
    // Parallel hosts hand frames out of order, so a frame dropped for a later one may be needed by
    // an earlier one for a moment: only the cap's drops count as frames lost.
    if (hostkit::trimHistory(*t.history, oldestNeeded, cap, frame) > 0)
        hostkit::reportMissingPast(t.reports, frame);
}

// Renders one whole frame of `height` rows and writes it to the strips it came in.
void renderWhole(Instance& instance, double time, const uint32_t* in, int32_t height,
                 const std::vector<Strip>& strips, bool mayWait) {
    // The frame as it will be kept, and its digest (which says the clip it belongs to), in one pass.
    uint64_t digest = 0;
    const hostkit::FramePtr incoming =
        hostkit::copyToFrame(reinterpret_cast<const uint8_t*>(in), instance.width, height, &digest);
    joinClip(instance, time, digest, height);
    Timeline& t = *instance.timeline;
    const int64_t previous = instance.lastFrame;
    const NumberedFrame numbered = numberFrame(instance, t, time, mayWait);
    const int64_t frame = numbered.frame;
    prepareHost(instance, numbered.fps, height);
    keepIncoming(t, frame, incoming);
    const hostkit::ClockAt clock = hostkit::clockAt(*instance.host, frame, numbered.fps, &instance.simSum);
    // Parallel workers each hand over one frame at a time, so the frames still missing are
    // at most a couple per worker behind this one.
    if (mayWait && numbered.instances > 1)
        awaitEarlierFrames(
            t, std::max<int64_t>({clock.oldestNeeded + 1, frame - 2 * int64_t(numbered.instances), 0}), frame,
            kParallelWait);
    else if (mayWait && mayBeAheadOfAnUnseenWorker(previous, frame))
        awaitEarlierFrames(t, std::max<int64_t>({clock.oldestNeeded + 1, previous + 1, 0}), frame,
                           kUnseenWorkerWait);

    if (strips.size() == 1) {
        renderInto(instance, frame, *incoming, strips[0].out);
    } else {
        std::vector<uint32_t> whole(static_cast<size_t>(instance.width) * height);
        renderInto(instance, frame, *incoming, whole.data());
        const size_t stripPixels = static_cast<size_t>(instance.width) * instance.height;
        for (size_t i = 0; i < strips.size(); ++i)
            std::copy(whole.data() + i * stripPixels, whole.data() + (i + 1) * stripPixels, strips[i].out);
    }
    trimKept(instance, frame, clock.oldestNeeded);
}

bool sideBySide(const PendingStrips& pending, int32_t width, int32_t height, const uint32_t* in) {
    const ptrdiff_t stripPixels = static_cast<ptrdiff_t>(width) * height;
    return in == pending.strips.front().in - stripPixels || in == pending.strips.back().in + stripPixels;
}

}  // namespace

std::unique_ptr<Instance> makeInstance(const std::string& modulePath, int32_t width, int32_t height,
                                       std::string* error) {
    hostkit::OpenedEffect effect = hostkit::openEffect(modulePath, error);
    if (!effect.host) return nullptr;
    auto instance = std::make_unique<Instance>();
    instance->serial = nextSerial++;
    instance->width = width;
    instance->height = height;
    instance->host = std::move(effect.host);
    instance->defaults = std::move(effect.defaults);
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
