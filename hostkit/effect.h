// The effect as a front end that hands over frames drives it (the frei0r plug-in, the OBS filter,
// the OpenFX bundle): its own reference host with the module loaded, the defaults params setup
// left, the values the front end's parameter table and "Settings" text give, a composition whose
// one layer shows the kept incoming frames, and the oldest frame a particle still alive can have
// been born at. The functions every front end calls, in the order a frame needs them:
//
//   openEffect(modulePath, &error)            the module in a host of its own, and its defaults
//   setTimeBase(comp, fps)                    the composition's ticks for a frame rate
//   frameFromTicks(time, scale, timeBaseOf(comp))   the frame a layer checkout's time falls on
//   applyValues(host, defaults, text, values) the values, with one line per problem
//   presetTableValues(host, defaults, preset, current)   what the sliders show for a preset
//   clockAt(host, frame, fps, &sum)           the oldest frame still needed
//   renderEightBit(host, frame, under, out, &err)   one 8-bit frame, over the source or alone
//   trimKeptFrames(history, past, oldest, cap, frame)   drops the past no longer needed
//   failedFrameText(frame, err)               "the effect failed frame N (error E)"
//   reportLine(sink, line)                    one cleaned line to the host's log or stderr
//   guarded(sink, what, body)                 an entry point's body; nothing escapes it
//   numberText(value)                         a number as the messages write it ("29.97", "25")
//
// ---- The error policy ----
// Every front end follows it; the `report...` functions below keep its "once" rules, on a
// `Reports` record per clip (frei0r), filter (OBS) or instance (OpenFX).
//   - Where it goes: every line passes through reportLine (one printable line, whatever a project
//     file put in a name). It goes to the host's own log where the host has one (OBS's log; an
//     OpenFX host's message suite), else to stderr prefixed with the front end's name (frei0r).
//   - A bad value (a Settings item that cannot be read, a value out of range, an unknown name):
//     the item is ignored, the frame renders with the rest, and the line ends "(ignored)". Each
//     problem is reported once while it stands; once the values apply without it, it is
//     forgotten and reported again if it comes back. A bad value never fails a frame.
//   - A failed render (the effect returned an error, gave a frame of another size, or threw):
//     where the host can show a failed frame (OpenFX: the render action fails), the frame fails;
//     where it cannot (frei0r's update, OBS's draw), the source passes through unchanged. Either
//     way one line says so, once until a frame renders again or the values change
//     (reportRenderFailure).
//   - Approximate frames: when the kept frames no longer reach back to the oldest birth still
//     alive (the memory cap dropped them, a frame skipped to keep up was not kept, or a longer
//     life now asks for frames dropped before it was set), the frame renders with the nearest
//     kept frame for those births, and one line says the next frames are approximate, once until
//     the values change (reportMissingPast, reportApproximate). Every front end that keeps frames
//     does this; frei0r, whose parallel hosts hand frames out of order, counts the cap's drops
//     only. "The values change" is a property edit (OBS, OpenFX) or a new Settings text (frei0r,
//     whose hosts animate the numbers frame by frame).
//   - A time the clock cannot use (no usable frame times, a jump past the last frame): handled
//     (counted on, restarted) and said in one line once per clip or filter (reportOnce).
//   - An exception that reaches an entry point: caught by guarded, one line with the call's name
//     each time, and the call returns its failure result. Frame calls catch their own and follow
//     the failed-render rule instead, so a failing clip is one line, not one a frame.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "frame_clock.h"
#include "frame_history.h"
#include "host/reference_host.h"
#include "param_table.h"
#include "scene/presets.h"
#include "settings_text.h"

namespace vorlen::hostkit {

constexpr int32_t kInputLayerId = 1;
constexpr const char* kInputLayerName = "Input";
// The Settings' "Sprite" (sprite_layer.h), when one is given.
constexpr int32_t kSpriteLayerId = 2;
constexpr const char* kSpriteLayerName = "Sprite";

// ---- Reporting ----

// Where a front end's lines go: its host's log, or stderr with the front end's prefix.
using LogSink = std::function<void(const std::string& line)>;

// `line` as one printable line (control characters, escape sequences and broken UTF-8 written
// as \xNN) to `sink`. Never throws: a line that cannot be written is lost.
void reportLine(const LogSink& sink, const std::string& line) noexcept;

// Runs `body`; an exception from it is one line "WHAT: REASON" to `sink`. False when it threw.
template <typename Body>
bool guarded(const LogSink& sink, const char* what, Body&& body) noexcept {
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        reportLine(sink, std::string(what) + ": " + e.what());
    } catch (...) {
        reportLine(sink, std::string(what) + ": unexpected failure");
    }
    return false;
}

// What a clip, filter or instance has reported, for the policy's "once" rules. Safe to share
// between threads (the frei0r instances of one clip share one).
struct Reports {
    LogSink sink;
    std::mutex mutex;
    std::set<std::string> standingProblems;  // bad values reported that still stand
    bool renderFailed = false;               // since the values last changed
    bool approximate = false;                // since the values last changed
    std::set<std::string> once;              // lines said once for good
};

// Each problem not reported while it stood, with " (ignored)"; problems gone are forgotten.
void reportValueProblems(Reports& reports, const std::vector<std::string>& problems);

// The values changed: a failed render and approximate frames are reported again.
void valuesChanged(Reports& reports);

// A frame rendered: a later failure is reported again.
void renderSucceeded(Reports& reports);

// `failure` (failedFrameText) and what became of the frame (`outcome`, e.g. "the source passes
// through unchanged"), once until a frame renders again or the values change.
void reportRenderFailure(Reports& reports, const std::string& failure, const std::string& outcome);

// `why` the next frames are approximate, once until the values change.
void reportApproximate(Reports& reports, const std::string& why);

// reportApproximate for a frame whose particles were born in frames no longer kept
// (trimKeptFrames said so).
void reportMissingPast(Reports& reports, int64_t frame);

// `line`, once for the life of `reports`.
void reportOnce(Reports& reports, const std::string& line);

// ---- Opening the effect ----

// A value of an effect parameter as params setup left it.
struct DefaultValue {
    int32_t id = 0;
    bool arbitrary = false;
    double value = 0;
    std::vector<uint8_t> bytes;
};

std::vector<DefaultValue> readDefaults(host::Host& h);

struct OpenedEffect {
    host::HostPtr host;  // null when the module could not be opened
    std::vector<DefaultValue> defaults;
};

// The module at `modulePath` in a reference host of its own, and the defaults params setup left.
// A null host, with "cannot load the effect module PATH: REASON" in `error`, when it cannot load.
OpenedEffect openEffect(const std::string& modulePath, std::string* error);

// ---- Time ----

// Ticks per second and per frame of a composition.
struct TimeBase {
    A_u_long ticksPerSecond = 30;
    A_long ticksPerFrame = 1;
};

// The command's time base for `fps` (its ticks, so frames land on the same times) set on `comp`.
void setTimeBase(host::Composition& comp, double fps);
TimeBase timeBaseOf(const host::Composition& comp);

// The composition frame a time of `time` ticks of `scale` per second falls on (a boundary
// belongs to the later frame); 0 when `scale` is 0.
int64_t frameFromTicks(A_long time, A_u_long scale, const TimeBase& base);

// A layer of width x height showing `history`'s frames: at each time, the kept frame nearest
// the frame the time falls on.
host::Layer keptFramesLayer(int32_t id, const char* name, int32_t width, int32_t height, const TimeBase& base,
                            std::shared_ptr<FrameHistory> history);

// ---- Values ----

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

// The value each table parameter shows for `preset` (one per table parameter, in its own
// unit): for an effect parameter the preset's, where it can hold it (constant, in its range, at
// its decimals), else its default, which leaves the preset's own value in force when the preset
// is applied under it; the table's own parameters keep `current`. Throws InputError for a
// preset value the effect does not take.
std::vector<double> presetTableValues(host::Host& h, const std::vector<DefaultValue>& defaults,
                                      const scene::Preset& preset, const std::vector<double>& current);

// ---- Rendering ----

// The oldest frame a particle still alive at `frame` can have been born at.
struct ClockAt {
    int64_t oldestNeeded = 0;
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
// `frame` must be at most kLastFrame: the sum visits every frame before it.
ClockAt clockAt(host::Host& h, int64_t frame, double fps, SimClockSum* sum = nullptr);

// Renders `frame` of the composition at 8 bits into `out` (straight RGBA of the composition's
// size): the particles over `under` (straight RGBA of that size), or alone when it is null.
// False, with `out` untouched and the error in `err`, when the effect failed or gave a frame of
// another size. Throws what the render throws (a layer frame that cannot be had).
bool renderEightBit(host::Host& h, int64_t frame, const Rgba8Frame* under, uint32_t* out, PF_Err* err);

// "the effect failed frame N (error E)", or "...frame N: REASON" for what a render threw.
std::string failedFrameText(double frame, PF_Err err);
std::string failedFrameText(double frame, const std::string& reason);

// A number as messages write it: six significant digits, no trailing zeros ("29.97", "25").
std::string numberText(double value);

// What a clip's kept frames have lost: the last frame dropped as no longer needed.
struct KeptPast {
    int64_t droppedThrough = INT64_MIN;  // INT64_MIN: none
};

// Trims `history` for `frame` as trimHistory does, and says whether particles alive at `frame`
// were born in frames no longer kept: the cap dropped some, or a frame dropped before is needed
// again (the life grew after it was dropped). Reset `past` when the history is cleared.
bool trimKeptFrames(FrameHistory& history, KeptPast& past, int64_t oldestNeeded, size_t capBytes,
                    int64_t frame);

// Bytes of past frames a clip may keep: `capMiB`, or a share of the machine's memory when 0.
size_t capBytes(double capMiB);

}  // namespace vorlen::hostkit
