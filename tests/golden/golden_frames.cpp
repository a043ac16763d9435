// Renders the golden scenes to raw frames, and compares two folders of them: how a build for another
// system (the Windows DLL under Wine) is checked against this one.
//
//   golden_frames render <module> <folder> <render threads>   one <scene>.f32 per scene: the
//                                                             frame's straight floats, RGBA rows
//   golden_frames compare <folder> <folder> [--exact]         within the golden tolerance, or
//                                                             byte for byte; prints a line per scene
//                                                             and how many are byte-identical
// Every render must leave the host's ledger balanced. Exit status 0 only when all is well.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "golden/golden_scenes.h"
#include "support/whole_file.h"

namespace vorlen::golden {
namespace {

namespace fs = std::filesystem;
using namespace vorlen::host;

int fail(const std::string& message) {
    std::fprintf(stderr, "vorlen: error: %s\n", message.c_str());
    return 1;
}

fs::path framePath(const fs::path& folder, const Scene& scene) {
    return folder / (std::string(scene.name) + ".f32");
}

bool writeFrame(const fs::path& path, const Image& image) {
    return test::writeWholeFile(path, std::string(reinterpret_cast<const char*>(image.pixels.data()),
                                                  image.pixels.size() * sizeof(Rgba)));
}

bool readFrame(const fs::path& path, std::string& bytes) {
    bytes = test::readWholeFile(path);
    return bytes.size() == static_cast<size_t>(kWidth) * kHeight * sizeof(Rgba);
}

Image imageOf(const std::string& bytes) {
    Image image = makeImage(kWidth, kHeight);
    std::memcpy(image.pixels.data(), bytes.data(), bytes.size());
    return image;
}

int renderAll(const std::string& module, const fs::path& folder, int32_t threads) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    for (const Scene& scene : scenes()) {
        HostOptions options;
        options.renderThreads = threads;
        std::string error;
        HostPtr host = openHost(fs::absolute(module).string(), options, &error);
        if (!host) return fail(error);
        setUp(*host, scene);
        const RenderResult result = render(*host, {.frame = scene.frame, .depth = scene.depth});
        if (result.err != PF_Err_NONE)
            return fail(std::string(scene.name) + ": the render failed with error " +
                        std::to_string(result.err));
        std::string open;
        if (!ledgerBalanced(*host, &open))
            return fail(std::string(scene.name) + ": the ledger is not balanced: " + open);
        if (result.image.width != kWidth || result.image.height != kHeight)
            return fail(std::string(scene.name) + ": the frame has the wrong size");
        if (!writeFrame(framePath(folder, scene), result.image))
            return fail("cannot write " + framePath(folder, scene).string());
    }
    return 0;
}

int compareAll(const fs::path& first, const fs::path& second, bool exact) {
    int identical = 0, failing = 0;
    for (const Scene& scene : scenes()) {
        std::string a, b;
        if (!readFrame(framePath(first, scene), a))
            return fail("cannot read " + framePath(first, scene).string());
        if (!readFrame(framePath(second, scene), b))
            return fail("cannot read " + framePath(second, scene).string());
        if (a == b) {
            ++identical;
            std::printf("%-34s byte-identical\n", scene.name);
            continue;
        }
        const Image ia = imageOf(a), ib = imageOf(b);
        int differing = 0;
        for (size_t i = 0; i < ia.pixels.size(); ++i)
            differing += std::memcmp(&ia.pixels[i], &ib.pixels[i], sizeof(Rgba)) != 0;
        const Difference d = compareImages(ia, ib, tolerance(scene.depth));
        const bool within = !exact && d.failing == 0;
        if (!within) ++failing;
        std::printf("%-34s %s: %d pixels differ, worst by %g at (%d, %d)\n", scene.name,
                    within ? "within tolerance" : "DIFFERENT", differing, static_cast<double>(d.worst),
                    d.worstX, d.worstY);
    }
    std::printf("%d of %zu scenes byte-identical\n", identical, scenes().size());
    if (failing)
        return fail(std::to_string(failing) + (exact ? " scenes are not byte-identical"
                                                     : " scenes differ beyond the golden tolerance"));
    return 0;
}

}  // namespace
}  // namespace vorlen::golden

int main(int argc, char** argv) {
    using namespace vorlen::golden;
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "render") {
        const int threads = std::atoi(args[3].c_str());
        if (threads < 1)
            return fail("the render threads must be a count of at least 1, not '" + args[3] + "'");
        return renderAll(args[1], args[2], threads);
    }
    if ((args.size() == 3 || (args.size() == 4 && args[3] == "--exact")) && args[0] == "compare")
        return compareAll(args[1], args[2], args.size() == 4);
    return fail(
        "usage: golden_frames render <module> <folder> <render threads> | compare <folder> <folder> "
        "[--exact]");
}
