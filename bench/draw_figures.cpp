// Drawing alone, per preset: the draw list of a preset's frame (rendered once through the module
// with capture) drawn again and again by the rasterizer, eight pixels at a time and one pixel at a
// time (the drawing as it was before the lanes), side by side, each on the same number of threads.
// Every pair of outputs must hold the same bytes.
//
//   vorlen_draw_bench [--threads N] [--width W] [--height H] [--frame F] [--depth 8|16|32]
//                     [--rounds R] [--lanes baseline|AVX2|AVX-512] PRESET...
//
// The stage is a white plate of W x H (default 1280 x 720) emitting everywhere, the preset's
// values on top; frame F (default 60) is drawn. Threads default to 1. --lanes draws with that build
// of the lanes (default: the one the module picks for this processor). Time it under taskset.
//
//   vorlen_draw_bench --scene SCENE.json [--threads N] [--frame F] [--rounds R]
//
// A whole frame of a scene file through the module (simulation, projection, drawing and the host's
// layer conversions; no file written): the middle wall time of R renders on N host threads.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame_data/param_ids.h"
#include "host/render_threads.h"
#include "raster/cpu_rasterizer.h"
#include "raster/draw_lanes.h"
#include "scene/particle_export.h"
#include "scene/presets.h"
#include "scene/render_session.h"

namespace {

using namespace vorlen;
using Clock = std::chrono::steady_clock;

struct Options {
    int threads = 1, width = 1280, height = 720, frame = 60, depth = 8, rounds = 15;
    std::vector<std::string> presets;
    std::string scene;
    std::string lanes;
};

// The benchmark's own iteration suite over one pool, as a host lends its threads.
host::RenderThreads* gPool = nullptr;
A_Err poolThreads(A_long* n) {
    *n = gPool->threads();
    return PF_Err_NONE;
}
A_Err poolIterate(A_long n, void* refcon, host::IterateFunc fn) { return gPool->run(n, refcon, fn); }
const AEGP_IterateSuite1 kPoolSuite{poolThreads, poolIterate};

struct Frame {
    std::vector<DrawItem> items;
    EffectParams params{};
};

Frame captureFrame(const std::string& presetName, const Options& o) {
    static const std::vector<scene::Preset> presets = scene::loadPresets();
    const scene::Preset& preset = scene::findPreset(presets, presetName);
    scene::Scene stage;
    stage.width = o.width;
    stage.height = o.height;
    scene::setFrameRate(stage, 30.0);
    stage.durationFrames = o.frame + 1;
    scene::SceneLayer plate;
    plate.name = "Plate";
    plate.color = {1, 1, 1, 1};
    plate.width = o.width;
    plate.height = o.height;
    stage.layers.push_back(plate);
    stage.effectLayer = plate.name;
    stage.params.push_back({"Emitter Layer", "Plate", "bench"});
    stage.params.insert(stage.params.end(), preset.params.begin(), preset.params.end());

    host::HostPtr h = scene::openModule(scene::defaultModulePath());
    scene::loadSceneIntoHost(*h, stage);
    scene::FrameCaptureData data;
    const VorlenFrameCapture capture = scene::captureInto(data);
    const host::RenderResult r = host::render(
        *h,
        {.frame = static_cast<double>(o.frame), .depth = o.depth, .capture = &capture, .readBack = false});
    if (r.err != PF_Err_NONE) {
        std::fprintf(stderr, "%s: render failed (%d)\n", presetName.c_str(), static_cast<int>(r.err));
        std::exit(1);
    }
    Frame f;
    for (const scene::DrawItemRecord& rec : data.drawItems) {
        const VorlenCapturedDrawItem& c = rec.item;
        DrawItem d{};
        d.sx = c.sx, d.sy = c.sy, d.depth = c.depth, d.size = c.size, d.alpha = c.alpha;
        d.r = c.r, d.g = c.g, d.b = c.b, d.lineWidth = c.lineWidth;
        d.rotX = c.rotX, d.rotY = c.rotY, d.rotZ = c.rotZ;
        d.spriteFrame = c.spriteFrame, d.cocRadius = c.cocRadius, d.mbDx = c.mbDx, d.mbDy = c.mbDy;
        for (size_t i = 0; i + 1 < rec.trailXY.size(); i += 2)
            d.trail.push_back({rec.trailXY[i], rec.trailXY[i + 1]});
        f.items.push_back(std::move(d));
    }
    f.params.shape = static_cast<int32_t>(host::valueAt(*h, ParamId_Shape, o.frame)) + 1;
    f.params.transferMode = static_cast<int32_t>(host::valueAt(*h, ParamId_TransferMode, o.frame));
    f.params.roundCap = host::valueAt(*h, ParamId_RoundCap, o.frame) != 0;
    f.params.motionBlur = host::valueAt(*h, ParamId_MotionBlur, o.frame) != 0;
    return f;
}

PF_PixelFormat formatFor(int depth) {
    return depth == 32 ? PF_PixelFormat_ARGB128 : depth == 16 ? PF_PixelFormat_ARGB64 : PF_PixelFormat_ARGB32;
}

// The lanes' build named on the command line, or the one the module picks; false for a build this
// processor cannot run or a name that is none.
bool chooseLanes(const std::string& name, LaneDrawers& out) {
    if (name.empty()) return out = laneDrawers(), true;
    if (name == "baseline") return out = baselineLaneDrawers(), true;
    if (name == "AVX2" && avx2LanesRunHere()) return out = avx2LaneDrawers(), true;
    if (name == "AVX-512" && avx512LanesRunHere()) return out = avx512LaneDrawers(), true;
    return false;
}

double middle(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int parseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto number = [&](int& out) {
            if (i + 1 >= argc) return false;
            out = std::atoi(argv[++i]);
            return true;
        };
        bool ok = true;
        if (a == "--threads")
            ok = number(o.threads);
        else if (a == "--width")
            ok = number(o.width);
        else if (a == "--height")
            ok = number(o.height);
        else if (a == "--frame")
            ok = number(o.frame);
        else if (a == "--depth")
            ok = number(o.depth);
        else if (a == "--rounds")
            ok = number(o.rounds);
        else if (a == "--lanes" && i + 1 < argc)
            o.lanes = argv[++i];
        else if (a == "--scene" && i + 1 < argc)
            o.scene = argv[++i];
        else if (!a.empty() && a[0] == '-')
            ok = false;
        else
            o.presets.push_back(a);
        if (!ok) return 1;
    }
    return o.presets.empty() == o.scene.empty() || o.threads < 1 || o.rounds < 1 ? 1 : 0;
}

// The middle wall time of a scene's frame rendered whole, on the host's threads.
int timeSceneFrame(const Options& o) {
    const scene::Scene s = scene::loadScene(o.scene);
    host::HostPtr h = scene::openModule(scene::defaultModulePath());
    scene::loadSceneIntoHost(*h, s);
    host::setRenderThreads(*h, o.threads);
    std::vector<double> ms;
    for (int r = 0; r < o.rounds; ++r) {
        const auto t0 = Clock::now();
        const host::RenderResult result = host::render(
            *h,
            {.frame = static_cast<double>(o.frame), .depth = s.render.depth.value_or(8), .readBack = false});
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (result.err != PF_Err_NONE) {
            std::fprintf(stderr, "%s: render failed (%d)\n", o.scene.c_str(), static_cast<int>(result.err));
            return 1;
        }
    }
    std::printf("%s frame %d, %d thread(s): %.2f ms (middle of %d)\n", o.scene.c_str(), o.frame, o.threads,
                middle(ms), o.rounds);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (parseOptions(argc, argv, o) != 0) {
        std::fprintf(
            stderr,
            "usage: vorlen_draw_bench [--threads N] [--width W] [--height H] [--frame F] [--depth D] "
            "[--rounds R] [--lanes baseline|AVX2|AVX-512] PRESET...\n"
            "       vorlen_draw_bench --scene SCENE.json [--threads N] [--frame F] [--rounds R]\n");
        return 2;
    }
    if (!o.scene.empty()) return timeSceneFrame(o);
    host::RenderThreads pool(o.threads);
    gPool = &pool;
    const FrameThreads threads = o.threads > 1 ? FrameThreads{&kPoolSuite, o.threads} : FrameThreads{};
    LaneDrawers drawers{};
    if (!chooseLanes(o.lanes, drawers)) {
        std::fprintf(stderr, "vorlen_draw_bench: no lanes build %s on this processor\n", o.lanes.c_str());
        return 2;
    }
    const size_t pixelBytes = o.depth == 32 ? 16 : o.depth == 16 ? 8 : 4;
    std::printf("%dx%d, %d-bit, frame %d, %d thread(s), %s lanes; middle of %d rounds\n", o.width, o.height,
                o.depth, o.frame, o.threads, drawers.name, o.rounds);
    std::printf("%-20s %8s %12s %12s %8s\n", "preset", "items", "plain ms", "lanes ms", "ratio");
    for (const std::string& name : o.presets) {
        const Frame f = captureFrame(name, o);
        std::vector<uint8_t> plainBytes(pixelBytes * o.width * o.height), laneBytes(plainBytes.size());
        PF_EffectWorld plain{}, lanes{};
        plain.width = lanes.width = o.width;
        plain.height = lanes.height = o.height;
        plain.rowbytes = lanes.rowbytes = static_cast<A_long>(pixelBytes * o.width);
        plain.data = plainBytes.data();
        lanes.data = laneBytes.data();
        std::vector<double> plainMs, laneMs;
        for (int r = 0; r < o.rounds; ++r) {
            auto t0 = Clock::now();
            rasterizeCpuPlain(plain, formatFor(o.depth), f.items, f.params, {}, threads);
            auto t1 = Clock::now();
            rasterizeCpuLanes(lanes, formatFor(o.depth), f.items, f.params, {}, drawers, threads);
            auto t2 = Clock::now();
            plainMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            laneMs.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        }
        if (plainBytes != laneBytes) {
            std::fprintf(stderr, "%s: the two drawings differ\n", name.c_str());
            return 1;
        }
        const double p = middle(plainMs), l = middle(laneMs);
        std::printf("%-20s %8zu %12.2f %12.2f %7.2fx\n", name.c_str(), f.items.size(), p, l, p / l);
        std::fflush(stdout);
    }
    return 0;
}
