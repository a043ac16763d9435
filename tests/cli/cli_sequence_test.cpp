// Frames rendered one after another in one process (where the integration memo resumes each
// particle from the frame before) are the bytes of the same frames rendered in a shuffled order and
// each in a process of its own (where every particle is integrated from its birth), for every
// shipped preset, at 1, 2 and 8 threads and at 8, 16 and 32 bits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_fixture.h"
#include "scene/image_io.h"
#include "scene/presets.h"

namespace vorlen::cli::test {
namespace {

struct Variant {
    int threads;
    int depth;
};

// Each preset takes one pairing in turn, so the nine pairings are all covered across the presets.
Variant variantFor(size_t presetIndex) {
    static const int kThreads[] = {1, 2, 8};
    static const int kDepths[] = {8, 16, 32};
    return {kThreads[presetIndex % 3], kDepths[(presetIndex / 3) % 3]};
}

class CliSequence : public CliTest {};

TEST_F(CliSequence, FramesInSequenceEqualFramesShuffledAndAlone) {
    writeImage(path("emitter.png"), emitterImage(), 8);
    const std::vector<Preset> presets = loadPresets();
    ASSERT_GE(presets.size(), 40u);
    // Three frames 4 s in: long-lived presets have particles of every age by then.
    const std::vector<int> frames = {120, 121, 122};
    for (size_t k = 0; k < presets.size(); ++k) {
        if (presets[k].user) continue;
        const std::string& name = presets[k].name;
        const Variant v = variantFor(k);
        SCOPED_TRACE(name + " at " + std::to_string(v.threads) + " threads, " + std::to_string(v.depth) +
                     " bits");
        const std::string ext = v.depth == 32 ? ".exr" : ".png";
        const auto render = [&](const std::string& prefix, const std::string& frameList) {
            const RunResult r = run({"render", path("emitter.png"), "-o", path(prefix + ".####" + ext),
                                     "--frames", frameList, "--preset", name, "-j", "1", "--threads",
                                     std::to_string(v.threads), "--depth", std::to_string(v.depth), "-q"});
            EXPECT_EQ(r.exitCode, 0) << r.err;
        };
        render("seq", "120-122");
        render("shuffled", "122,120,121");
        for (int f : frames) render("alone", std::to_string(f));
        for (int f : frames) {
            char number[8];
            std::snprintf(number, sizeof number, ".%04d", f);
            const std::string inSequence = readText(path("seq" + std::string(number) + ext));
            ASSERT_FALSE(inSequence.empty()) << f;
            EXPECT_EQ(inSequence, readText(path("shuffled" + std::string(number) + ext)))
                << "shuffled, frame " << f;
            EXPECT_EQ(inSequence, readText(path("alone" + std::string(number) + ext)))
                << "alone, frame " << f;
        }
    }
}

}  // namespace
}  // namespace vorlen::cli::test
