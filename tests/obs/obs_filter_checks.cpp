// The "Vorlen Particles" filter inside libobs, headless: frames of an asynchronous source with
// their own timestamps, an image source on OBS's video clock, an "Emitter Source", and a missing
// module, compared with what `vorlen render` gives for the same input and settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "frei0r/frei0r_fixture.h"
#include "obs_harness.h"
#include "support/module_path.h"

namespace vorlen::test {
namespace {

constexpr uint32_t kWidth = 160;
constexpr uint32_t kHeight = 120;
constexpr uint64_t kFrameNs = 1000000000ull / kObsFps;
// Timestamps of a camera or file start anywhere: the filter counts from the first it sees.
constexpr uint64_t kFirstTimestamp = 987654321000ull;

std::mutex logMutex;
std::vector<std::string> logLines;

void collectLog(int, const char* format, va_list args, void*) {
    char line[1024];
    vsnprintf(line, sizeof line, format, args);
    std::lock_guard lock(logMutex);
    logLines.emplace_back(line);
}

std::vector<std::string> vorlenLines() {
    std::lock_guard lock(logMutex);
    std::vector<std::string> out;
    for (const std::string& line : logLines)
        if (line.rfind("[vorlen]", 0) == 0) out.push_back(line);
    return out;
}

std::vector<uint8_t> frameBytes(const RgbaFrames& frames, size_t n) {
    const uint8_t* first = frames.frame(n);
    return {first, first + static_cast<size_t>(frames.width) * frames.height * 4};
}

RgbaFrames oneFrame(const RgbaFrames& frames, size_t n) {
    RgbaFrames out{frames.width, frames.height, frameBytes(frames, n)};
    return out;
}

int largestDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return 256;
    int largest = 0;
    for (size_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
    return largest;
}

class ObsFilter : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        base_set_log_handler(collectLog, nullptr);
        setenv("VORLEN_MODULE", modulePath().c_str(), 1);
        started = startObs(kWidth, kHeight, VORLEN_OBS_PLUGIN, true);
    }
    static void TearDownTestSuite() {
        if (started.empty()) stopObs();
    }
    void SetUp() override {
        ASSERT_EQ(started, "");
        folder = scratchFolder();
    }

    obs_source_t* addFilter(obs_source_t* source, const std::string& json) {
        obs_data_t* settings = obs_data_create_from_json(json.c_str());
        obs_source_t* filter = obs_source_create("vorlen_filter", "particles", settings, nullptr);
        obs_data_release(settings);
        obs_source_filter_add(source, filter);
        return filter;
    }

    // A white square moving over black, one frame per 30 fps step.
    std::string makeMovingSquare(int frames) {
        const std::string pattern = folder + "/moving.%04d.png";
        EXPECT_EQ(runCommand("ffmpeg -nostdin -v error -y -f lavfi -i "
                             "'color=c=black:s=160x120:r=30[bg];color=c=white:s=30x30:r=30[fg];"
                             "[bg][fg]overlay=x=10+n*4:y=40:shortest=1,format=rgba' -frames:v " +
                             std::to_string(frames) + " -start_number 0 '" + pattern + "'"),
                  0);
        return folder + "/moving.####.png";
    }

    std::string makeSquare(const std::string& name, const char* colour) {
        const std::string path = folder + "/" + name;
        EXPECT_EQ(
            runCommand("ffmpeg -nostdin -v error -y -f lavfi -i 'color=c=black:s=160x120,drawbox=x=50:y=40:"
                       "w=40:h=30:color=" +
                       std::string(colour) + ":t=fill,format=rgba' -frames:v 1 '" + path + "'"),
            0);
        return path;
    }

    RgbaFrames vorlenRender(const std::string& input, const std::string& frames, const std::string& options) {
        std::string errors;
        EXPECT_EQ(runCommand(std::string(VORLEN_CLI_PATH) + " render '" + input + "' -o '" + folder +
                                 "/ref.####.png' -q --frames " + frames + " " + options,
                             &errors),
                  0)
            << errors;
        return readFrames("-start_number 0 -i '" + folder + "/ref.%04d.png'", kWidth, kHeight);
    }

    static inline std::string started;
    std::string folder;
};

// Each frame a camera or file hands over, through the filter with a preset, is the frame
// `vorlen render` gives for the same sequence, composited over the incoming frame.
TEST_F(ObsFilter, AsyncFramesMatchVorlenRenderOfTheSequence) {
    const int frames = 30;
    const std::string pattern = makeMovingSquare(frames);
    const RgbaFrames input =
        readFrames("-start_number 0 -i '" + folder + "/moving.%04d.png'", kWidth, kHeight);
    const RgbaFrames particles = vorlenRender(pattern, "0-29", "--preset embers");
    ASSERT_EQ(particles.frameCount(), static_cast<size_t>(frames));
    ASSERT_TRUE(anyOpaque(particles, frames - 1));

    obs_source_t* source = makeFrameSource("camera");
    obs_source_t* filter = addFilter(source, R"({"preset": "embers"})");
    obs_set_output_source(0, source);
    int worst = 0;
    for (int k = 0; k < frames; ++k) {
        outputFrame(source, frameBytes(input, k), kWidth, kHeight, kFirstTimestamp + k * kFrameNs);
        waitTicks(2);
        uint32_t w = 0, h = 0;
        const std::vector<uint8_t> got = readSource(source, &w, &h);
        ASSERT_EQ(w, kWidth);
        ASSERT_EQ(h, kHeight);
        const RgbaFrames expected = composited(oneFrame(particles, k), oneFrame(input, k));
        const int difference = largestDifference(got, expected.bytes);
        worst = std::max(worst, difference);
        EXPECT_LE(difference, 0) << "frame " << k;
    }
    RecordProperty("largest difference", worst);
    obs_source_filter_remove(source, filter);
    obs_source_release(filter);
    obs_source_release(source);
}

}  // namespace
}  // namespace vorlen::test
