// The vorlen program end to end: files it writes are compared with renders made
// in-process through the reference host with the same settings.
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "cli_fixture.h"
#include "host/usable_cpus.h"
#include "scene/particle_export.h"

namespace vorlen::cli::test {
namespace {

// Settings that make the 64 x 48 emitter show plenty of particles by frame 15.
const std::initializer_list<std::string> kBusy = {"--set", "Birth Rate=2000", "--set", "Particle/Speed=20",
                                                  "--set", "Particle/Size=3"};

// The in-process counterpart of kBusy: parameters 17, 37 and 38 are Birth Rate, Particle/Speed and
// Particle/Size. Change the two together, or the program and the reference host render different
// pictures.
void setBusy(host::Host& h) {
    host::setValue(h, 17, 2000);
    host::setValue(h, 37, 20);
    host::setValue(h, 38, 3);
}

// Copies the arguments and puts the kBusy settings after them, so a test's own arguments can be
// written as a plain list.
std::vector<std::string> withBusy(std::initializer_list<std::string> args) {
    std::vector<std::string> all(args);
    all.insert(all.end(), kBusy.begin(), kBusy.end());
    return all;
}

class CliRender : public CliTest {
  protected:
    void SetUp() override {
        CliTest::SetUp();
        writeImage(path("in.png"), emitterImage(), 8);
    }
    // Renders the expected frame in-process. It reads in.png back instead of using emitterImage()
    // directly, so both sides start from pixels that went through the same 8-bit file. A new host
    // for each call keeps the renders independent.
    host::RenderResult hostRender(int frame, int depth) const {
        host::HostPtr h = hostForImage(readImage(path("in.png")));
        setBusy(*h);
        return host::render(*h, {.frame = static_cast<double>(frame), .depth = depth});
    }
};

TEST_F(CliRender, WritesEachFormatAndDepthAsTheHostRendered) {
    struct Case {
        const char* file;
        int depth;
        int fileLevels;    // the file's channel maximum: 255, 65535, or 0 for float
        double tolerance;  // JPEG is lossy and has no alpha
    };
    // Depth and file type vary separately: a 32-bit render is clamped into a 16-bit PNG, and an
    // 8-bit render goes into a float EXR unchanged.
    const Case cases[] = {
        {"o8.png", 8, 255, 0}, {"o16.png", 16, 65535, 0}, {"o32.png", 32, 65535, 0},
        {"o8.tif", 8, 255, 0}, {"o16.tif", 16, 65535, 0}, {"o32.exr", 32, 0, 0},
        {"o8.exr", 8, 0, 0},   {"o8.jpg", 8, 255, 0.04},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const RunResult r = run(withBusy({"render", path("in.png"), "-o", path(c.file), "--frames", "15",
                                          "--depth", std::to_string(c.depth), "-q"}));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "");
        const host::RenderResult expected = hostRender(15, c.depth);
        ASSERT_EQ(expected.err, 0);
        // Guards against an empty frame, which would compare equal whatever the settings did.
        ASSERT_GT(visiblePixels(expected.image), 50);
        const host::Image written = readImage(path(c.file));
        ASSERT_EQ(written.width, expected.width);
        ASSERT_EQ(written.height, expected.height);

        double worst = 0, total = 0;
        for (size_t i = 0; i < written.pixels.size(); ++i) {
            const host::Rgba& e = expected.image.pixels[i];
            const host::Rgba& w = written.pixels[i];
            // True for each format except JPEG, whose tolerance is the one that isn't 0.
            if (c.fileLevels == 0 || c.tolerance == 0) {
                for (auto [a, b] : {std::pair{e.r, w.r}, {e.g, w.g}, {e.b, w.b}, {e.a, w.a}}) {
                    // In file levels: the file holds the render's value at its own precision.
                    const double want = c.fileLevels ? std::clamp(double(a), 0.0, 1.0) * c.fileLevels : a;
                    // The reader returns 0 to 1, so this restores the stored level: 128 in an
                    // 8-bit file reads as 128/255 and becomes 128 again. Float files are compared
                    // as they are, without clamping.
                    const double got = c.fileLevels ? double(b) * c.fileLevels : b;
                    worst = std::max(worst, std::abs(want - got));
                }
            } else {  // JPEG: colour over black, compressed
                // The render's colour isn't multiplied by its alpha, and JPEG can't store alpha,
                // so the expected value is the colour laid over black: red 1 at alpha 0.25 gives
                // 0.25.
                for (auto [a, b] : {std::pair{e.r * e.a, w.r}, {e.g * e.a, w.g}, {e.b * e.a, w.b}}) {
                    worst = std::max(worst, std::abs(double(a) - b));
                    total += std::abs(double(a) - b);
                }
            }
        }
        if (c.tolerance > 0) {
            // The limit is on the mean error, since compression may put single pixels far off near
            // sharp edges. A 64 x 48 frame has 64 * 48 * 3 = 9216 samples, so the errors may add
            // up to about 368.
            EXPECT_LE(total / (3.0 * written.pixels.size()), c.tolerance);
        } else {
            // 8-bit renders are whole file levels already; a 16-bit level lies between two file levels.
            EXPECT_LE(worst, c.fileLevels == 255 ? 1e-3 : c.fileLevels == 65535 ? 0.5 + 1e-3 : 0.0);
        }
    }
}

TEST_F(CliRender, SixteenBitFilesMapTheHostRangeToTheFullFileRange) {
    // A frame written at 16 bits and read back at 16 bits gives the render's 0..32768 values exactly.
    const RunResult r = run(
        withBusy({"render", path("in.png"), "-o", path("f.png"), "--frames", "15", "--depth", "16", "-q"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const host::RenderResult expected = hostRender(15, 16);
    const host::Image written = readImage(path("f.png"));
    int maxAlpha = 0;
    for (size_t i = 0; i < written.pixels.size(); ++i) {
        // Rows are rowbytes apart, which may be more than the pixels need, so the row is found in
        // bytes before the cast and the column in 16-bit values after it. With a width of 64,
        // pixel 130 is row 2, column 2, 8 values into that row. Alpha comes first, then red.
        const uint16_t* raw = reinterpret_cast<const uint16_t*>(expected.raw.data() +
                                                                (i / expected.width) * expected.rowbytes) +
                              (i % expected.width) * 4;
        // The file's steps are about half as wide as the host's, so rounding finds the exact value
        // again: 16384 falls at 32767.5, is stored as 32767 or 32768, and comes back as 16383.75
        // or 16384.25.
        ASSERT_EQ(std::lround(written.pixels[i].a * 32768.0), raw[0]) << "pixel " << i;
        ASSERT_EQ(std::lround(written.pixels[i].r * 32768.0), raw[1]) << "pixel " << i;
        maxAlpha = std::max<int>(maxAlpha, raw[0]);
    }
    EXPECT_GT(maxAlpha, 30000) << "the top of the range went untested";
}

TEST_F(CliRender, FramePatternsAndRangesWriteExactlyTheListedFrames) {
    struct Case {
        const char* frames;
        const char* pattern;
        std::set<std::string> files;
    };
    // "0-6x3,8" is 0, 3 and 6 from the stepped range, then 8. The number of # signs is the least
    // number of digits, so a single # leaves 9 and 1 unpadded, and the list needn't be in
    // ascending order.
    const Case cases[] = {
        {"0-6x3,8", "a.%03d.png", {"a.000.png", "a.003.png", "a.006.png", "a.008.png"}},
        {"2", "b.####.png", {"b.0002.png"}},
        {"9,1", "c_#.tif", {"c_9.tif", "c_1.tif"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        const std::filesystem::path out = dir / "seq";
        // Files of an earlier row would count as extra ones. The folder isn't made again here, so
        // the program has to create it.
        std::filesystem::remove_all(out);
        const RunResult r = run({"render", path("in.png"), "-o", (out / c.pattern).string(), "--frames",
                                 c.frames, "-j", "2", "-q"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::set<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(out))
            found.insert(entry.path().filename());
        // Comparing whole sets catches a frame too many as well as one too few.
        EXPECT_EQ(found, c.files);
    }
}

TEST_F(CliRender, ASequenceInputKeepsItsFrameNumbersAndHoldsGaps) {
    // Plates 1001, 1002 and 1005 with the bright disc in different places: the composition starts
    // at 1001, outputs keep the plate numbers, and 1003-1004 hold plate 1002.
    const int plates[] = {1001, 1002, 1005};
    for (int i = 0; i < 3; ++i) {
        host::Image image = host::makeImage(48, 32, {0, 0, 0, 1});
        // Moves the bright area with each plate, to columns 10-17, 20-27 and 30-37, so a frame
        // that used the wrong plate would look different.
        for (int y = 12; y < 20; ++y)
            for (int x = (i + 1) * 10; x < (i + 1) * 10 + 8; ++x) image.at(x, y) = {1, 1, 1, 1};
        writeImage(path("s." + std::to_string(plates[i]) + ".png"), image, 8);
    }
    const RunResult r = run(withBusy({"render", path("s.####.png"), "-o", path("out/o.####.png"),
                                      "--particles", path("out/p.####.csv"), "-q"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("lacks frames 1003-1004: each gap holds the frame before it"), std::string::npos)
        << r.err;
    // The notice about the gap is the one line on the error stream, and -q does not silence it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // No --frames was given, so the run covers the plates from first to last, the two held frames
    // included.
    for (int f = 1001; f <= 1005; ++f) {
        SCOPED_TRACE(f);
        EXPECT_TRUE(std::filesystem::exists(path("out/o." + std::to_string(f) + ".png")));
        EXPECT_TRUE(std::filesystem::exists(path("out/p." + std::to_string(f) + ".csv")));
    }
    EXPECT_FALSE(std::filesystem::exists(path("out/o.0000.png")));
    EXPECT_FALSE(std::filesystem::exists(path("out/o.1006.png")));
    EXPECT_EQ(readImage(path("out/o.1002.png")).width, 48);

    // --frames takes the plate's numbers; frames before the first are refused.
    const RunResult one =
        run(withBusy({"render", path("s.####.png"), "-o", path("one.png"), "--frames", "1004", "-q"}));
    ASSERT_EQ(one.exitCode, 0) << one.err;
    // Frame 1004 rendered alone must equal the one from the full run, byte for byte, so a frame
    // can't depend on those rendered before it.
    EXPECT_EQ(readText(path("one.png")), readText(path("out/o.1004.png")));
    const RunResult before = run({"render", path("s.####.png"), "-o", path("early.png"), "--frames", "3"});
    EXPECT_EQ(before.exitCode, 1);
    EXPECT_NE(before.err.find("frame 3 comes before the sequence's first frame, 1001"), std::string::npos)
        << before.err;
}

TEST_F(CliRender, ParallelFramesAndThreadsAreByteIdenticalToOneAtATime) {
    struct Split {
        const char* folder;
        const char* jobs;
        const char* threads;
    };
    // j1: one frame at a time on one thread; then frames at once, and one frame on several threads.
    const Split splits[] = {{"j1", "1", "1"}, {"j2", "2", "1"}, {"t3", "1", "3"}};
    for (const Split& split : splits) {
        const std::string out = split.folder;
        const RunResult r =
            run(withBusy({"render", path("in.png"), "-o", path(out + "/f.####.png"), "--frames", "0-20x4",
                          "--particles", path(out + "/p.####.csv"), "--draw-list", path(out + "/d.####.csv"),
                          "-j", split.jobs, "--threads", split.threads, "-q"}));
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    for (const char* other : {"j2", "t3"}) {
        int compared = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir / "j1")) {
            const std::filesystem::path twin = dir / other / entry.path().filename();
            ASSERT_TRUE(std::filesystem::exists(twin)) << twin;
            EXPECT_EQ(readText(entry.path()), readText(twin)) << twin;
            ++compared;
        }
        EXPECT_EQ(compared, 18);
    }
}

TEST_F(CliRender, UnderANarrowedAffinityMaskTheDefaultsFollowTheCpusLeft) {
    cpu_set_t mask;
    ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
    std::vector<int> first;
    for (int cpu = 0; cpu < CPU_SETSIZE && first.size() < 2; ++cpu)
        if (CPU_ISSET(cpu, &mask)) first.push_back(cpu);
    if (first.size() < 2) GTEST_SKIP() << "one CPU: no narrower mask to try";
    const std::string cpus = std::to_string(first[0]) + "," + std::to_string(first[1]);
    const int usable = std::min(2, host::usableCpus());  // a quota here may leave fewer
    const auto count = [](int n, const std::string& word) {
        return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
    };
    struct Case {
        std::vector<std::string> args;
        std::string ranOn;
    };
    const Case cases[] = {
        {{"--frames", "1-4"}, count(usable, "job") + " x 1 thread"},
        {{"--frames", "3"}, "1 job x " + count(usable, "thread")},
        {{"--frames", "1-4", "-j", "1"}, "1 job x " + count(usable, "thread")},
        {{"--frames", "1-4", "--threads", "3"}, count(usable, "job") + " x 3 threads"}};  // asked for: kept
    for (const Case& c : cases) {
        std::vector<std::string> args = {"render", path("in.png"), "-o", path("f.####.png")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = run(args, "taskset -c " + cpus + " ");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find(c.ranOn + ", "), std::string::npos) << c.args[1] << ": " << r.out;
    }
}

TEST_F(CliRender, DownsampleRendersAtAFractionOfTheSize) {
    const RunResult r = run(withBusy(
        {"render", path("in.png"), "-o", path("half.png"), "--frames", "15", "--downsample", "2", "-q"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    host::HostPtr h = hostForImage(readImage(path("in.png")));
    setBusy(*h);
    // --downsample 2 stands for the factor 1/2 on both axes, so 64 x 48 becomes 32 x 24. The
    // program must render at that size as the host does; shrinking a full-size frame would give
    // other pixels.
    const host::RenderResult expected =
        host::render(*h, {.frame = 15, .depth = 8, .downsampleX = {1, 2}, .downsampleY = {1, 2}});
    const host::Image written = readImage(path("half.png"));
    ASSERT_EQ(written.width, 32);
    ASSERT_EQ(written.height, 24);
    for (size_t i = 0; i < written.pixels.size(); ++i)
        ASSERT_EQ(std::lround(written.pixels[i].a * 255), std::lround(expected.image.pixels[i].a * 255)) << i;
}

}  // namespace
}  // namespace vorlen::cli::test
