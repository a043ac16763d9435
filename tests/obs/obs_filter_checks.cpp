// The "Vorlen Particles" filter inside libobs, headless: frames of an asynchronous source with
// their own timestamps, an image source on OBS's video clock, an "Emitter Source", and a missing
// module, compared with what `vorlen render` gives for the same input and settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "frei0r/frei0r_fixture.h"
#include "hostkit/param_table.h"
#include "obs/filter.h"
#include "obs_harness.h"
#include "scene/param_catalog.h"
#include "support/module_path.h"

namespace vorlen::test {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// libobs and Mesa are not built with the sanitizers, and resident memory means little under them.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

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
        if (kSanitized) return;
        base_set_log_handler(collectLog, nullptr);
        setenv("VORLEN_MODULE", modulePath().c_str(), 1);
        started = startObs(kWidth, kHeight, VORLEN_OBS_PLUGIN, true, "", true);
    }
    static void TearDownTestSuite() {
        if (!kSanitized && started.empty()) stopObs();
    }
    void SetUp() override {
        if (kSanitized) GTEST_SKIP() << "libobs cannot run a sanitizer build of the filter";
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

// An image source runs on OBS's video clock from the moment the filter became active: two
// read-backs some ticks apart show the frames `vorlen render` gives that many frames apart, and
// Restart starts the clock again.
TEST_F(ObsFilter, ImageSourceRunsOnTheVideoClock) {
    const std::string still = makeSquare("square.png", "white");
    const int reference = 90;
    const RgbaFrames particles = vorlenRender(still, "0-" + std::to_string(reference - 1),
                                              "--set 'Birth Rate=2000' --set Shape=Square");
    const RgbaFrames under = readFrames("-i '" + still + "'", kWidth, kHeight);
    auto frameShown = [&](const std::vector<uint8_t>& got) {
        for (int k = 0; k < reference; ++k)
            if (largestDifference(got, composited(oneFrame(particles, k), under).bytes) == 0) return k;
        return -1;
    };

    obs_data_t* settings = obs_data_create();
    obs_data_set_string(settings, "file", still.c_str());
    obs_source_t* image = obs_source_create("image_source", "image", settings, nullptr);
    obs_data_release(settings);
    obs_source_t* filter = addFilter(image, R"({"Birth Rate": 2000.0, "Shape": 4})");
    obs_set_output_source(0, image);
    waitTicks(3);
    uint64_t t1 = 0, t2 = 0;
    const int first = frameShown(readSource(image, nullptr, nullptr, &t1));
    ASSERT_GE(first, 0) << "no reference frame matches the first read-back";
    waitTicks(12);
    const int second = frameShown(readSource(image, nullptr, nullptr, &t2));
    EXPECT_EQ(second, first + static_cast<int>((t2 - t1 + kFrameNs / 2) / kFrameNs));

    obs_properties_t* properties = obs_source_properties(filter);
    obs_property_button_clicked(obs_properties_get(properties, "Restart"), filter);
    obs_properties_destroy(properties);
    waitTicks(2);
    const int restarted = frameShown(readSource(image, nullptr, nullptr, nullptr));
    EXPECT_GE(restarted, 0);
    EXPECT_LT(restarted, second);

    obs_set_output_source(0, nullptr);
    obs_source_filter_remove(image, filter);
    obs_source_release(filter);
    obs_source_release(image);
}

// "Emitter Source": particles are born where another source is bright. A black source emits
// nothing by itself; with a white square named as its emitter it shows what `vorlen render`
// of the square gives, over black.
TEST_F(ObsFilter, EmitterSourceEmitsOverTheFilteredSource) {
    const std::string still = makeSquare("logo.png", "white");
    const std::string black = makeSquare("black.png", "black");
    const RgbaFrames particles = vorlenRender(still, "0-59", "--set 'Birth Rate=2000' --set Shape=Square");
    const RgbaFrames under = readFrames("-i '" + black + "'", kWidth, kHeight);

    auto image = [](const char* name, const std::string& file) {
        obs_data_t* settings = obs_data_create();
        obs_data_set_string(settings, "file", file.c_str());
        obs_source_t* source = obs_source_create("image_source", name, settings, nullptr);
        obs_data_release(settings);
        return source;
    };
    obs_source_t* logo = image("logo", still);
    obs_source_t* backdrop = image("backdrop", black);
    obs_source_t* filter = addFilter(backdrop, R"({"Birth Rate": 2000.0, "Shape": 4})");
    obs_set_output_source(0, backdrop);
    waitTicks(5);
    EXPECT_EQ(largestDifference(readSource(backdrop, nullptr, nullptr), under.bytes), 0)
        << "a black source emits nothing";

    obs_data_t* settings =
        obs_data_create_from_json(R"({"Birth Rate": 2000.0, "Shape": 4, "Emitter Source": "logo"})");
    obs_source_update(filter, settings);
    obs_data_release(settings);
    waitTicks(5);
    const std::vector<uint8_t> got = readSource(backdrop, nullptr, nullptr);
    int matched = -1;
    for (int k = 0; k < 60 && matched < 0; ++k)
        if (largestDifference(got, composited(oneFrame(particles, k), under).bytes) == 0) matched = k;
    EXPECT_GE(matched, 0) << "no frame of vorlen render of the emitter matches";

    obs_set_output_source(0, nullptr);
    obs_source_filter_remove(backdrop, filter);
    obs_source_release(filter);
    obs_source_release(backdrop);
    obs_source_release(logo);
}

// Without its module the filter passes the source through unchanged and says why, once.
TEST_F(ObsFilter, MissingModulePassesTheSourceThrough) {
    const std::string still = makeSquare("square.png", "red");
    const RgbaFrames under = readFrames("-i '" + still + "'", kWidth, kHeight);
    const size_t linesBefore = vorlenLines().size();
    setenv("VORLEN_MODULE", "/nonexistent/Vorlen.so", 1);
    obs_data_t* settings = obs_data_create();
    obs_data_set_string(settings, "file", still.c_str());
    obs_source_t* image = obs_source_create("image_source", "image", settings, nullptr);
    obs_data_release(settings);
    obs_source_t* filter = addFilter(image, R"({"preset": "embers"})");
    setenv("VORLEN_MODULE", modulePath().c_str(), 1);
    obs_set_output_source(0, image);
    waitTicks(3);
    EXPECT_EQ(largestDifference(readSource(image, nullptr, nullptr), under.bytes), 0);
    const std::vector<std::string> lines = vorlenLines();
    ASSERT_EQ(lines.size(), linesBefore + 1);
    EXPECT_NE(lines.back().find("effect module not found: /nonexistent/Vorlen.so"), std::string::npos)
        << lines.back();

    obs_set_output_source(0, nullptr);
    obs_source_filter_remove(image, filter);
    obs_source_release(filter);
    obs_source_release(image);
}

// A media source runs on its own time: after a seek the particles are those of the file's time,
// as `vorlen render` gives them for the same frames, not of the time since the filter started.
// The picture is still, so every frame's emitter is the same and only the time tells frames apart.
TEST_F(ObsFilter, MediaSourceRunsOnItsOwnTimeAfterASeek) {
    const std::string still = makeSquare("square.png", "white");
    const std::string clip = folder + "/clip.mov";
    ASSERT_EQ(runCommand("ffmpeg -nostdin -v error -y -loop 1 -framerate 30 -i '" + still +
                         "' -frames:v 90 -c:v png -pix_fmt rgba '" + clip + "'"),
              0);
    const RgbaFrames particles = vorlenRender(still, "0-89", "--set 'Birth Rate=2000' --set Shape=Square");
    const RgbaFrames under = readFrames("-i '" + still + "'", kWidth, kHeight);
    auto frameShown = [&](const std::vector<uint8_t>& got) {
        for (int k = 0; k < 90; ++k)
            if (largestDifference(got, composited(oneFrame(particles, k), under).bytes) == 0) return k;
        return -1;
    };

    obs_data_t* settings = obs_data_create();
    obs_data_set_string(settings, "local_file", clip.c_str());
    obs_data_set_bool(settings, "is_local_file", true);
    obs_data_set_bool(settings, "looping", false);
    obs_source_t* media = obs_source_create("ffmpeg_source", "media", settings, nullptr);
    obs_data_release(settings);
    obs_source_t* filter = addFilter(media, R"({"Birth Rate": 2000.0, "Shape": 4})");
    obs_set_output_source(0, media);
    waitTicks(40);
    obs_source_media_play_pause(media, true);
    obs_source_media_set_time(media, 500);
    waitTicks(10);
    const int64_t ms = obs_source_media_get_time(media);
    const int shown = frameShown(readSource(media, nullptr, nullptr));
    EXPECT_GE(shown, 0) << "no frame of vorlen render matches";
    EXPECT_NEAR(shown, ms * 30 / 1000.0, 1.0) << "the media time is " << ms << " ms";
    EXPECT_LT(std::abs(ms - 500), 100);

    obs_set_output_source(0, nullptr);
    obs_source_filter_remove(media, filter);
    obs_source_release(filter);
    obs_source_release(media);
}

// The properties are the shared parameter table's, in OBS's own widgets, keyed by the names
// `vorlen params` lists: sliders with the module's ranges, popups as lists, checkboxes; plus the
// preset list, the emitter source, the Settings text and Restart.
TEST_F(ObsFilter, PropertiesFollowTheParameterTable) {
    host::HostPtr probe = host::openHost(modulePath());
    ASSERT_TRUE(probe);
    const std::vector<scene::ParamInfo> catalog = scene::paramCatalog(*probe);
    obs_source_t* filter = obs_source_create("vorlen_filter", "particles", nullptr, nullptr);
    obs_properties_t* properties = obs_source_properties(filter);
    for (const hostkit::PluginParam& p : hostkit::pluginParams()) {
        if (p.role == hostkit::ParamRole::FrameRate || p.role == hostkit::ParamRole::StartTime) continue;
        std::string key = p.name;
        for (const scene::ParamInfo& info : catalog)
            if (p.role == hostkit::ParamRole::Effect && info.id == p.effectId) key = info.name;
        SCOPED_TRACE(key);
        obs_property_t* property = obs_properties_get(properties, key.c_str());
        ASSERT_NE(property, nullptr);
        switch (obs_property_get_type(property)) {
            case OBS_PROPERTY_LIST:
                EXPECT_EQ(obs_property_list_item_count(property), p.choices.size());
                break;
            case OBS_PROPERTY_FLOAT:
                EXPECT_EQ(obs_property_float_min(property), p.minimum);
                EXPECT_EQ(obs_property_float_max(property), p.maximum);
                break;
            case OBS_PROPERTY_INT:
                EXPECT_EQ(obs_property_int_min(property), static_cast<int>(p.minimum));
                EXPECT_EQ(obs_property_int_max(property), static_cast<int>(p.maximum));
                break;
            case OBS_PROPERTY_BOOL:
                EXPECT_EQ(p.kind, hostkit::ParamKind::Bool);
                break;
            case OBS_PROPERTY_TEXT:
                EXPECT_EQ(p.kind, hostkit::ParamKind::String);
                break;
            default:
                ADD_FAILURE() << "an unexpected widget";
        }
    }
    EXPECT_NE(obs_properties_get(properties, "Life (sec)"), nullptr);
    obs_property_t* presets = obs_properties_get(properties, "preset");
    ASSERT_NE(presets, nullptr);
    EXPECT_GE(obs_property_list_item_count(presets), 49u) << "(none) and the shipped presets";
    EXPECT_NE(obs_properties_get(properties, "Emitter Source"), nullptr);
    EXPECT_NE(obs_properties_get(properties, "Restart"), nullptr);
    obs_properties_destroy(properties);
    obs_source_release(filter);
}

// A value out of its range (a hand-edited scene collection) is one line in the log and the default.
TEST_F(ObsFilter, OutOfRangeValueLogsOneLineAndUsesTheDefault) {
    const std::string still = makeSquare("square.png", "white");
    const RgbaFrames particles = vorlenRender(still, "0-59", "--set Shape=Square");
    const RgbaFrames under = readFrames("-i '" + still + "'", kWidth, kHeight);
    const size_t linesBefore = vorlenLines().size();
    obs_data_t* settings = obs_data_create();
    obs_data_set_string(settings, "file", still.c_str());
    obs_source_t* image = obs_source_create("image_source", "image", settings, nullptr);
    obs_data_release(settings);
    obs_source_t* filter = addFilter(image, R"({"Birth Rate": 99999.0, "Shape": 4})");
    obs_set_output_source(0, image);
    waitTicks(3);
    const std::vector<uint8_t> got = readSource(image, nullptr, nullptr);
    int matched = -1;
    for (int k = 0; k < 60 && matched < 0; ++k)
        if (largestDifference(got, composited(oneFrame(particles, k), under).bytes) == 0) matched = k;
    EXPECT_GE(matched, 0) << "no frame of vorlen render at the default Birth Rate matches";
    const std::vector<std::string> lines = vorlenLines();
    ASSERT_EQ(lines.size(), linesBefore + 1);
    EXPECT_NE(lines.back().find("'Birth Rate' is 99999"), std::string::npos) << lines.back();

    obs_set_output_source(0, nullptr);
    obs_source_filter_remove(image, filter);
    obs_source_release(filter);
    obs_source_release(image);
}

// The live clock numbers frames from the first timestamp it saw: camera timestamps start anywhere,
// jitter a little around the frame period, and go back when a source restarts or a file loops.
TEST(ObsFilterClock, NumbersFramesFromTheFirstTimestamp) {
    struct Case {
        const char* what;
        std::vector<uint64_t> timestamps;  // nanoseconds
        std::vector<int64_t> frames;
        std::vector<bool> restarts;
    };
    const uint64_t t0 = kFirstTimestamp;
    const std::vector<Case> cases = {
        {"in step", {t0, t0 + kFrameNs, t0 + 2 * kFrameNs}, {0, 1, 2}, {false, false, false}},
        {"jitter rounds to the nearest frame",
         {t0, t0 + kFrameNs + 3000000, t0 + 2 * kFrameNs - 4000000},
         {0, 1, 2},
         {false, false, false}},
        {"a dropped frame is skipped, not shifted", {t0, t0 + 3 * kFrameNs}, {0, 3}, {false, false}},
        {"back past the origin starts again",
         {t0, t0 + 5 * kFrameNs, t0 - kFrameNs, t0},
         {0, 5, 0, 1},
         {false, false, true, false}},
        {"an hour in", {t0, t0 + 108000 * kFrameNs}, {0, 108000}, {false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        obs::LiveClock clock;
        for (size_t i = 0; i < c.timestamps.size(); ++i) {
            bool restarted = false;
            EXPECT_EQ(obs::frameAtTimestamp(clock, c.timestamps[i], kObsFps, &restarted), c.frames[i]);
            EXPECT_EQ(restarted, c.restarts[i]);
        }
    }
}

size_t residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
    return 0;
}

// 30 minutes of a 30 fps stream, frames with timestamps (not wall time), small frames, one a
// second of stream time so that the run stays cheap (until the module's own clock stops summing
// each elapsed frame, a frame costs more the later it lies): the kept frames stay within the lives
// still alive and the process's memory stays flat.
TEST(ObsFilterStream, ThirtyMinutesKeepMemoryFlat) {
    if (kSanitized) GTEST_SKIP() << "resident memory means little under the sanitizers";
    std::vector<std::string> problems;
    std::string error;
    std::unique_ptr<obs::Filter> filter = obs::makeFilter(
        modulePath(), [&](const std::string& line) { problems.push_back(line); }, &error);
    ASSERT_TRUE(filter) << error;
    obs::FilterValues values;
    for (const auto& p : hostkit::pluginParams()) values.values.push_back(p.defaultValue);
    values.settings = R"json({"Birth Rate": 60, "Life (sec)": 2, "Shape": "Square", "Threshold": 0})json";
    obs::setValues(*filter, values);

    constexpr int32_t side = 16;
    constexpr int64_t frames = 30 * 60 * 30;
    constexpr int64_t stride = 30;
    auto input = std::make_shared<hostkit::Rgba8Frame>();
    input->form = host::StillPixels::Form::Levels8;
    input->width = input->height = side;
    input->levels.assign(side * side * 4, 255);
    std::vector<uint8_t> out;
    size_t residentAtFiveMinutes = 0;
    size_t mostFramesKept = 0;
    for (int64_t n = 0; n < frames; n += stride) {
        bool restarted = false;
        const int64_t frame =
            obs::frameAtTimestamp(filter->clock, kFirstTimestamp + n * kFrameNs, kObsFps, &restarted);
        ASSERT_EQ(frame, n);
        ASSERT_FALSE(restarted);
        ASSERT_TRUE(obs::renderFrame(*filter, frame, kObsFps, input, nullptr, out));
        mostFramesKept = std::max(mostFramesKept, filter->history->frames.size());
        if (n == 5 * 60 * 30) residentAtFiveMinutes = residentKiB();
    }
    EXPECT_LE(mostFramesKept, static_cast<size_t>(4)) << "frames kept at most, a life of 2 s at one a second";
    EXPECT_LE(residentKiB(), residentAtFiveMinutes + 4096)
        << "KiB resident at 5 minutes: " << residentAtFiveMinutes;
    EXPECT_TRUE(problems.empty()) << problems.front();
}

// The module as the package installs it, where Debian's OBS looks (scripts/test-editors names
// the extracted package's root): loaded with its data folder, it registers vorlen_filter and
// finds the effect module beside the command's, with no VORLEN_MODULE set.
TEST(ObsPackage, ExtractedModuleRegistersTheFilter) {
    const char* root = std::getenv("VORLEN_OBS_PACKAGE_ROOT");
    if (!root || !*root) GTEST_SKIP() << "VORLEN_OBS_PACKAGE_ROOT names no extracted package";
    const std::string module = std::string(root) + "/usr/lib/x86_64-linux-gnu/obs-plugins/vorlen-obs.so";
    const std::string data = std::string(root) + "/usr/share/obs/obs-plugins/vorlen-obs";
    ASSERT_TRUE(std::filesystem::is_directory(data)) << data;
    unsetenv("VORLEN_MODULE");
    base_set_log_handler(collectLog, nullptr);
    ASSERT_EQ(startObs(kWidth, kHeight, module, false, data), "");
    EXPECT_TRUE(filterTypeRegistered("vorlen_filter"));
    obs_source_t* filter = obs_source_create("vorlen_filter", "particles", nullptr, nullptr);
    EXPECT_STREQ(obs_source_get_display_name("vorlen_filter"), "Vorlen Particles");
    obs_source_release(filter);
    EXPECT_TRUE(vorlenLines().empty()) << vorlenLines().front();
    stopObs();
}

}  // namespace
}  // namespace vorlen::test
