// Renders frames of the OpenFX bundle through the test host (HostSupport, as Natron's host) and compares
// two such runs: how the Win64 binary under Wine is checked against the Linux one.
//
//   ofx_frames render <folder holding Vorlen.ofx.bundle> <file>   frames 2, 5 and 9 at 8, 16 and 32
//                                                                 bits, a moving source, a look with a
//                                                                 keyed speed
//   ofx_frames compare <file> <file>   within the golden tolerance (2 steps of the 8- and 16-bit
//                                      levels, 1e-4 in float); prints how many frames are identical
#include <ofxImageEffect.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ofx_test_host.h"
#include "support/whole_file.h"

namespace {

namespace fs = std::filesystem;
using vorlen::ofxtest::OfxRender;

constexpr int kWidth = 64, kHeight = 48, kFrames = 10;
constexpr int kDepths[] = {8, 16, 32};
constexpr double kTimes[] = {2, 5, 9};

int fail(const std::string& message) {
    std::fprintf(stderr, "vorlen: error: %s\n", message.c_str());
    return 1;
}

// A bright disc crossing a dark, opaque ground.
vorlen::host::Image sourceFrame(int frame) {
    vorlen::host::Image image = vorlen::host::makeImage(kWidth, kHeight, {0.1f, 0.1f, 0.15f, 1.0f});
    const float cx = 10.0f + 4.0f * static_cast<float>(frame), cy = 24.0f;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < 64.0f) image.at(x, y) = {1.0f, 0.9f, 0.6f, 1.0f};
    return image;
}

int render(const std::string& folder, const fs::path& out) {
    vorlen::ofxtest::OfxTestHost host(fs::absolute(folder).string());
    auto* plugin = host.plugin("org.vorlen.Vorlen");
    if (!plugin) return fail("no Vorlen bundle in " + folder);
    auto effect = host.instantiate(*plugin);
    vorlen::ofxtest::ClipFrames& source = effect->clip("Source");
    source.connected = true;
    source.width = kWidth, source.height = kHeight;
    source.first = 0, source.last = kFrames - 1;
    source.frame = sourceFrame;
    effect->setFrameRate(30);
    effect->setDouble("birthRate", 300);
    effect->setDouble("lifeSec", 1.5);
    effect->setDoubleKey("particleSpeed", 0, 60);
    effect->setDoubleKey("particleSpeed", 9, 200);
    effect->setDouble("particleSize", 3);
    effect->setChoice("colorMode", 3);
    effect->setDouble("gravity", 40);
    std::string bytes;
    for (const int depth : kDepths)
        for (const double time : kTimes) {
            const OfxRender r = effect->render(time, depth);
            if (r.status != kOfxStatOK)
                return fail("the render of frame " + std::to_string(time) + " at " + std::to_string(depth) +
                            " bits failed" + (r.messages.empty() ? "" : ": " + r.messages[0]));
            if (r.x2 - r.x1 != kWidth || r.y2 - r.y1 != kHeight) return fail("a render has the wrong size");
            bytes.append(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size());
        }
    effect.reset();
    return vorlen::test::writeWholeFile(out, bytes) ? 0 : fail("cannot write " + out.string());
}

size_t frameBytes(int depth) { return size_t{kWidth} * kHeight * 4 * static_cast<size_t>(depth / 8); }

// The worst channel difference of one frame, in units of 0..1.
double worstDifference(const char* a, const char* b, int depth) {
    double worst = 0;
    const size_t channels = size_t{kWidth} * kHeight * 4;
    for (size_t i = 0; i < channels; ++i) {
        double x = 0, y = 0;
        if (depth == 8) {
            x = static_cast<uint8_t>(a[i]) / 255.0, y = static_cast<uint8_t>(b[i]) / 255.0;
        } else if (depth == 16) {
            uint16_t p, q;
            std::memcpy(&p, a + 2 * i, 2), std::memcpy(&q, b + 2 * i, 2);
            x = p / 65535.0, y = q / 65535.0;
        } else {
            float p, q;
            std::memcpy(&p, a + 4 * i, 4), std::memcpy(&q, b + 4 * i, 4);
            x = p, y = q;
        }
        worst = std::max(worst, std::abs(x - y));
    }
    return worst;
}

int compare(const fs::path& first, const fs::path& second) {
    const std::string a = vorlen::test::readWholeFile(first), b = vorlen::test::readWholeFile(second);
    size_t total = 0;
    for (const int depth : kDepths) total += frameBytes(depth) * std::size(kTimes);
    if (a.size() != total) return fail("cannot read " + first.string());
    if (b.size() != total) return fail("cannot read " + second.string());
    int identical = 0, frames = 0, beyond = 0;
    size_t at = 0;
    for (const int depth : kDepths)
        for (const double time : kTimes) {
            ++frames;
            const size_t size = frameBytes(depth);
            if (a.compare(at, size, b, at, size) == 0) {
                ++identical;
            } else {
                // 16-bit OpenFX levels run to 65535: 2 steps of the module's 32768 are 4 of them.
                const double tolerance = depth == 8 ? 2.0 / 255 : depth == 16 ? 4.0 / 65535 : 1e-4;
                const double worst = worstDifference(a.data() + at, b.data() + at, depth);
                std::printf("frame %g at %d bits: differs by at most %g\n", time, depth, worst);
                beyond += worst > tolerance;
            }
            at += size;
        }
    std::printf("%d of %d OpenFX frames byte-identical\n", identical, frames);
    return beyond ? fail(std::to_string(beyond) + " OpenFX frames differ beyond the golden tolerance") : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 3 && args[0] == "render") return render(args[1], args[2]);
        if (args.size() == 3 && args[0] == "compare") return compare(args[1], args[2]);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return fail("usage: ofx_frames render <folder> <file> | compare <file> <file>");
}
