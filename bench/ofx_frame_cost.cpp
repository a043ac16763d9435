// The OpenFX render of a frame with no particle at all ("Threshold" 100, "Softness" 0), any build's
// bundle side by side: a host on HostSupport (tests/ofx's) loads the bundle of BUILD (its module beside
// it) and renders FRAMES frames of a 1280 x 720 source in sequence at DEPTH bits (8 unless told) and
// render scale 1 / DOWN (1 unless told), each one different (a moving gradient). The host makes each
// image once and keeps it, as a host's cache does, and labels it (kOfxImagePropUniqueIdentifier); LABELS
// "none" gives no label, "fresh" a new label at every fetch. Each render action is timed, the host's own
// share included (it makes the new source image and the output's buffer), which is the same for every build,
// and again less the time the host spent making the images it hands over (the plug-in's own share). Prints,
// for both, the median of the first four seconds' frames, the median and worst of the frames after them, and
// a hash of every output.
//
//   vorlen_ofx_cost BUILD [FRAMES [DEPTH [DOWN [LABELS]]]]
//
// BUILD is a release build folder holding Vorlen.ofx.bundle and Vorlen.so.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame_times.h"
#include "ofx/ofx_test_host.h"

using namespace vorlen;

namespace {

constexpr int kWidth = 1280, kHeight = 720;
constexpr double kFps = 30;

host::Image sourceFrame(int f) {
    host::Image image = host::makeImage(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            image.at(x, y) = {static_cast<float>((x + f) & 255) / 255.0f,
                              static_cast<float>((y * 2 + f) & 255) / 255.0f, 0.5f, 1.0f};
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s BUILD [FRAMES [DEPTH [DOWN [LABELS]]]]\n", argv[0]);
        return 2;
    }
    const std::string build = argv[1];
    const int frames = argc > 2 ? std::atoi(argv[2]) : 200;
    const int depth = argc > 3 ? std::atoi(argv[3]) : 8;
    const int down = argc > 4 ? std::atoi(argv[4]) : 1;
    const std::string labels = argc > 5 ? argv[5] : "unique";
    if (frames < 1 || (depth != 8 && depth != 16 && depth != 32) || down < 1) {
        std::fprintf(stderr,
                     "vorlen: error: FRAMES must be at least 1, DEPTH 8, 16 or 32, DOWN at least 1\n");
        return 2;
    }
    setenv("VORLEN_MODULE", (build + "/Vorlen.so").c_str(), 1);
    ofxtest::OfxTestHost host(build);
    auto* plugin = host.plugin("org.vorlen.Vorlen");
    if (!plugin) {
        std::fprintf(stderr, "vorlen: error: no Vorlen bundle in %s\n", build.c_str());
        return 1;
    }
    auto effect = host.instantiate(*plugin);
    ofxtest::ClipFrames& source = effect->clip("Source");
    source.connected = true;
    source.width = kWidth, source.height = kHeight;
    source.first = 0, source.last = frames - 1;
    source.frame = sourceFrame;
    source.identifiers = labels == "none"    ? ofxtest::Identifiers::None
                         : labels == "fresh" ? ofxtest::Identifiers::Fresh
                                             : ofxtest::Identifiers::Unique;
    effect->setFrameRate(kFps);
    effect->setDouble("threshold", 100);
    effect->setDouble("softness", 0);

    std::vector<double> ms, pluginMs;
    uint64_t hash = bench::kHashStart;
    for (int f = 0; f < frames; ++f) {
        const double hostBefore = ofxtest::hostImageMilliseconds();
        const auto start = std::chrono::steady_clock::now();
        const ofxtest::OfxRender r = effect->render(f, depth, 1.0 / down);
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        pluginMs.push_back(ms.back() - (ofxtest::hostImageMilliseconds() - hostBefore));
        if (r.status != 0) {
            std::fprintf(stderr, "vorlen: error: frame %d failed (status %d)\n", f, r.status);
            return 1;
        }
        for (uint8_t b : r.bytes) hash = bench::hashStep(hash, b);
    }
    std::printf("render action:    ");
    bench::printFrameTimes(ms, kFps, hash);
    std::printf("less the host's making of the images: ");
    bench::printFrameTimes(pluginMs, kFps, hash);
    return 0;
}
