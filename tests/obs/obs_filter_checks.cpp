// The "Vorlen Particles" filter inside libobs, headless: frames of an asynchronous source with
// their own timestamps, an image source on OBS's video clock, an "Emitter Source", and a missing
// module, compared with what `vorlen render` gives for the same input and settings.
#include <gtest/gtest.h>
#include <util/platform.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frei0r/frei0r_fixture.h"
#include "hostkit/param_table.h"
#include "obs/audio_levels.h"
#include "obs/filter.h"
#include "obs_harness.h"
#include "scene/param_catalog.h"
#include "support/bad_settings.h"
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
        if (kSanitized) return;
        base_set_log_handler(collectLog, nullptr);
        setenv("VORLEN_MODULE", modulePath().c_str(), 1);
        started = startObs(kWidth, kHeight, VORLEN_OBS_PLUGIN, true, VORLEN_OBS_DATA, true);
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

    // Hands `settings` to `filter` as OBS's properties window does and waits until the filter has
    // them: OBS applies a video source's update at its next video tick, so frames handed over
    // before that tick are rendered with the settings before. False when it never arrives.
    static bool updateAndWait(obs_source_t* filter, obs_data_t* settings) {
        std::atomic<bool> updated{false};
        const auto onUpdate = [](void* flag, calldata_t*) {
            static_cast<std::atomic<bool>*>(flag)->store(true);
        };
        signal_handler_t* signals = obs_source_get_signal_handler(filter);
        signal_handler_connect(signals, "update", onUpdate, &updated);
        obs_source_update(filter, settings);
        for (int i = 0; i < 900 && !updated; ++i) waitTicks(1);
        signal_handler_disconnect(signals, "update", onUpdate, &updated);
        return updated;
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

    // An image source of `file`.
    static obs_source_t* imageSource(const char* name, const std::string& file) {
        obs_data_t* settings = obs_data_create();
        obs_data_set_string(settings, "file", file.c_str());
        obs_source_t* source = obs_source_create("image_source", name, settings, nullptr);
        obs_data_release(settings);
        return source;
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

    // Reads back once a tick until `done` holds for what the filter shows, for at most `ticks`
    // ticks. The filter renders off OBS's graphics thread, so a frame shows a tick or more after
    // it is handed over (many more on a busy machine).
    template <typename Done>
    static std::optional<Shown> waitShown(obs_source_t* source, obs_source_t* filter, Done done,
                                          int ticks = 900) {
        for (int i = 0; i < ticks; ++i) {
            Shown shown = readShown(source, filter);
            if (done(shown)) return shown;
            waitTicks(1);
        }
        return std::nullopt;
    }

    // The frames makeMovingSquare wrote.
    RgbaFrames movingSquare() const {
        return readFrames("-start_number 0 -i '" + folder + "/moving.%04d.png'", kWidth, kHeight);
    }

    // Takes `source` off the output and `filter` off it, and releases both.
    static void releaseFiltered(obs_source_t* source, obs_source_t* filter) {
        obs_set_output_source(0, nullptr);
        obs_source_filter_remove(source, filter);
        obs_source_release(filter);
        obs_source_release(source);
    }

    // Hands `source` frame `shownFrame(k)` of `input` at `timestamp(k)`, for each k below `frames`,
    // and checks that the filter shows that frame of `particles` over it, waiting at most `ticks`
    // for each. Returns the largest difference seen.
    template <typename Timestamp, typename ShownFrame>
    static int expectFramesShown(obs_source_t* source, obs_source_t* filter, const RgbaFrames& input,
                                 const RgbaFrames& particles, int frames, Timestamp timestamp,
                                 ShownFrame shownFrame, int ticks = 900) {
        int worst = 0;
        for (int k = 0; k < frames; ++k) {
            const uint64_t at = timestamp(k);
            const int n = shownFrame(k);
            outputFrame(source, frameBytes(input, n), kWidth, kHeight, at);
            const std::optional<Shown> shown = waitShown(
                source, filter, [&](const Shown& s) { return s.stats.shownKey == at; }, ticks);
            if (!shown) {
                ADD_FAILURE() << "frame " << k << " did not show within " << ticks << " ticks";
                return 255;
            }
            EXPECT_EQ(shown->stats.shownFrame, n) << "frame " << k;
            const int difference = largestDifference(
                shown->pixels, composited(oneFrame(particles, n), oneFrame(input, n)).bytes);
            EXPECT_EQ(difference, 0) << "frame " << k;
            worst = std::max(worst, difference);
        }
        return worst;
    }

    static inline std::string started;
    std::string folder;
};

// Each frame a camera or file hands over, through the filter with a preset, is the frame
// `vorlen render` gives for the same sequence, composited over the incoming frame.
TEST_F(ObsFilter, AsyncFramesMatchVorlenRenderOfTheSequence) {
    const int frames = 30;
    const std::string pattern = makeMovingSquare(frames);
    const RgbaFrames input = movingSquare();
    const RgbaFrames particles = vorlenRender(pattern, "0-29", "--preset embers");
    ASSERT_EQ(particles.frameCount(), static_cast<size_t>(frames));
    ASSERT_TRUE(anyOpaque(particles, frames - 1));

    obs_source_t* source = makeFrameSource("camera");
    obs_source_t* filter = addFilter(source, R"({"preset": "embers"})");
    obs_set_output_source(0, source);
    const int worst = expectFramesShown(
        source, filter, input, particles, frames, [](int k) { return kFirstTimestamp + k * kFrameNs; },
        [](int k) { return k; });
    RecordProperty("largest difference", worst);
    releaseFiltered(source, filter);
}

// A source that changes clocks (monotonic to wall-clock time) jumps decades ahead: the filter
// starts its clock again there at once, renders that frame as the first, and says so in one line.
TEST_F(ObsFilter, TimestampJumpPastTheLastFrameStartsAgainAtOnce) {
    const int frames = 8;
    const std::string pattern = makeMovingSquare(frames);
    const RgbaFrames input = movingSquare();
    const RgbaFrames particles = vorlenRender(pattern, "0-7", "--set 'Birth Rate=2000'");
    ASSERT_TRUE(anyOpaque(particles, frames - 1));
    const size_t linesBefore = vorlenLines().size();

    obs_source_t* source = makeFrameSource("camera");
    obs_source_t* filter = addFilter(source, R"({"Birth Rate": 2000.0})");
    obs_set_output_source(0, source);
    const uint64_t jump = 54ull * 365 * 24 * 3600 * 1000000000ull;
    // Frames 0 to 3, then the jump: frames 4 to 7 are frames 0 to 3 of a new start, each shown
    // within 3 s.
    expectFramesShown(
        source, filter, input, particles, frames,
        [&](int k) { return kFirstTimestamp + k * kFrameNs + (k >= 4 ? jump : 0); },
        [](int k) { return k % 4; }, 90);
    const std::vector<std::string> lines = vorlenLines();
    ASSERT_EQ(lines.size(), linesBefore + 1);
    EXPECT_NE(lines.back().find("jumped"), std::string::npos) << lines.back();
    releaseFiltered(source, filter);
}

// An image source runs on OBS's video clock from the moment the filter became active: the frames
// it shows are `vorlen render`'s frames as many apart as their video times are ticks apart, the
// first counted from the activation, and Restart starts the clock again.
TEST_F(ObsFilter, ImageSourceRunsOnTheVideoClock) {
    const std::string still = makeSquare("square.png", "white");
    const int reference = 120;
    const RgbaFrames particles = vorlenRender(still, "0-" + std::to_string(reference - 1),
                                              "--set 'Birth Rate=2000' --set Shape=Square");
    const RgbaFrames under = readFrames("-i '" + still + "'", kWidth, kHeight);
    // Shows a frame of the reference, exactly the one the filter says it shows.
    auto showsItsFrame = [&](const Shown& s) {
        const int64_t k = s.stats.shownFrame;
        return s.stats.shownSerial > 0 && k >= 0 && k < reference &&
               largestDifference(s.pixels,
                                 composited(oneFrame(particles, static_cast<size_t>(k)), under).bytes) == 0;
    };
    auto ticks = [](uint64_t from, uint64_t to) {
        return static_cast<int64_t>((to - from + kFrameNs / 2) / kFrameNs);
    };

    obs_data_t* settings = obs_data_create();
    obs_data_set_string(settings, "file", still.c_str());
    obs_source_t* image = obs_source_create("image_source", "image", settings, nullptr);
    obs_data_release(settings);
    obs_source_t* filter = addFilter(image, R"({"Birth Rate": 2000.0, "Shape": 4})");
    const uint64_t beforeActive = obs_get_video_frame_time();
    obs_set_output_source(0, image);
    // The filter becomes active at the next tick; a read-back before it may draw the filter already.
    waitTicks(3);
    const uint64_t active = obs_get_video_frame_time();
    const std::optional<Shown> first = waitShown(
        image, filter, [&](const Shown& s) { return s.stats.shownSerial > 0 && s.stats.shownKey > active; });
    ASSERT_TRUE(first) << "no frame showed";
    EXPECT_TRUE(showsItsFrame(*first)) << "frame " << first->stats.shownFrame;
    EXPECT_LE(first->stats.shownFrame, ticks(beforeActive, first->stats.shownKey) + 1)
        << "the clock started before the filter became active";
    const std::optional<Shown> second = waitShown(image, filter, [&](const Shown& s) {
        return s.stats.shownKey >= first->stats.shownKey + 12 * kFrameNs;
    });
    ASSERT_TRUE(second) << "no later frame showed";
    EXPECT_TRUE(showsItsFrame(*second)) << "frame " << second->stats.shownFrame;
    EXPECT_EQ(second->stats.shownFrame - first->stats.shownFrame,
              ticks(first->stats.shownKey, second->stats.shownKey));

    obs_properties_t* properties = obs_source_properties(filter);
    obs_property_button_clicked(obs_properties_get(properties, "Restart"), filter);
    obs_properties_destroy(properties);
    // A tick that began after the click renders on the new clock.
    const uint64_t clicked = obs_get_video_frame_time();
    const std::optional<Shown> restarted =
        waitShown(image, filter, [&](const Shown& s) { return s.stats.shownKey > clicked; });
    ASSERT_TRUE(restarted) << "no frame showed after Restart";
    EXPECT_TRUE(showsItsFrame(*restarted)) << "frame " << restarted->stats.shownFrame;
    EXPECT_LE(restarted->stats.shownFrame, ticks(clicked, restarted->stats.shownKey) + 1);
    EXPECT_LT(restarted->stats.shownFrame, second->stats.shownFrame);

    releaseFiltered(image, filter);
}

// "Emitter Source": particles are born where another source is bright. A black source emits
// nothing by itself; with a white square named as its emitter it shows what `vorlen render`
// of the square gives, over black.
TEST_F(ObsFilter, EmitterSourceEmitsOverTheFilteredSource) {
    const std::string still = makeSquare("logo.png", "white");
    const std::string black = makeSquare("black.png", "black");
    const RgbaFrames particles = vorlenRender(still, "0-59", "--set 'Birth Rate=2000' --set Shape=Square");
    const RgbaFrames under = readFrames("-i '" + black + "'", kWidth, kHeight);

    obs_source_t* logo = imageSource("logo", still);
    obs_source_t* backdrop = imageSource("backdrop", black);
    obs_source_t* filter = addFilter(backdrop, R"({"Birth Rate": 2000.0, "Shape": 4})");
    obs_set_output_source(0, backdrop);
    waitTicks(5);
    EXPECT_EQ(largestDifference(readSource(backdrop, nullptr, nullptr), under.bytes), 0)
        << "a black source emits nothing";

    obs_data_t* settings =
        obs_data_create_from_json(R"({"Birth Rate": 2000.0, "Shape": 4, "Emitter Source": "logo"})");
    ASSERT_TRUE(updateAndWait(filter, settings));
    const int64_t handedBefore = filterStats(filter).submitted;
    obs_data_release(settings);
    // A frame handed over after the update, with the emitter source.
    const std::optional<Shown> shown =
        waitShown(backdrop, filter, [&](const Shown& s) { return s.stats.shownSerial > handedBefore; });
    ASSERT_TRUE(shown) << "no frame showed after the update";
    const int64_t k = shown->stats.shownFrame;
    ASSERT_TRUE(k >= 0 && k < 60) << "frame " << k;
    EXPECT_EQ(largestDifference(shown->pixels,
                                composited(oneFrame(particles, static_cast<size_t>(k)), under).bytes),
              0)
        << "frame " << k << " is not that of vorlen render of the emitter";

    releaseFiltered(backdrop, filter);
    obs_source_release(logo);
}

// "Audio Source": a source with audio, silent and then playing a tone, drives "Birth Rate" from 1 to
// 4000 over a black image with a white square: few particles while it is silent, many once the
// tone plays.
TEST_F(ObsFilter, AudioSourceDrivesBirthRate) {
    const std::string still = makeSquare("square.png", "white");
    const RgbaFrames under = readFrames("-i '" + still + "'", kWidth, kHeight);
    obs_source_t* image = imageSource("image", still);
    obs_source_t* music = makeAudioSource("music");
    obs_source_t* filter =
        addFilter(image, R"json({"Shape": 4, "Audio Source": "music", "Audio Drive": "Birth Rate",
        "Audio Drive Min": 1.0, "Audio Drive Max": 4000.0, "Audio Release (sec)": 0.0})json");
    obs_set_output_source(0, image);

    // OBS's clock from now on: two seconds of silence, then the tone, handed over a little ahead of
    // the video as a capture device would.
    const uint64_t start = obs_get_video_frame_time();
    const uint64_t toneAt = start + 2000000000ull;
    std::atomic<bool> playing{true};
    std::thread player([&] {
        constexpr uint32_t block = 480;  // 10 ms
        for (uint64_t at = start; playing; at += block * 1000000000ull / 48000) {
            outputTone(music, at >= toneAt ? 440.0 : 0.0, 0.5f, block, at);
            while (playing && os_gettime_ns() + 50000000ull < at)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    auto covered = [&](const Shown& s) {
        size_t count = 0;
        for (size_t i = 0; i + 3 < s.pixels.size() && i < under.bytes.size(); i += 4)
            count += s.pixels[i] != under.bytes[i] || s.pixels[i + 1] != under.bytes[i + 1];
        return count;
    };
    const std::optional<Shown> silent = waitShown(image, filter, [&](const Shown& s) {
        return s.stats.shownSerial > 0 && s.stats.shownKey > start + 500000000ull &&
               s.stats.shownKey < toneAt;
    });
    const std::optional<Shown> loud =
        waitShown(image, filter, [&](const Shown& s) { return s.stats.shownKey > toneAt + 300000000ull; });
    playing = false;
    player.join();
    ASSERT_TRUE(silent) << "no frame showed in the silence";
    ASSERT_TRUE(loud) << "no frame showed after the tone";
    EXPECT_GT(covered(*loud), 20 * covered(*silent) + 50)
        << "covered in silence: " << covered(*silent) << ", with the tone: " << covered(*loud);

    releaseFiltered(image, filter);
    obs_source_release(music);
}

// "Sprite Source": an image source of a green square is every particle, in its own colours.
TEST_F(ObsFilter, SpriteSourceDrawsEveryParticle) {
    const std::string still = makeSquare("square.png", "white");
    const std::string green = folder + "/green.png";
    ASSERT_EQ(runCommand("ffmpeg -nostdin -v error -y -f lavfi -i 'color=c=0x00FF00:s=12x12,format=rgba' "
                         "-frames:v 1 '" +
                         green + "'"),
              0);
    const RgbaFrames under = readFrames("-i '" + still + "'", kWidth, kHeight);
    obs_source_t* sprite = imageSource("sprite", green);
    obs_source_t* backdrop = imageSource("backdrop", still);
    obs_source_t* filter = addFilter(backdrop, R"({"Birth Rate": 2000.0, "Sprite Source": "sprite"})");
    obs_set_output_source(0, backdrop);
    // Pixels the particles changed, and those of them that are green.
    auto drawn = [&](const Shown& s) {
        std::pair<int, int> changedAndGreen{0, 0};
        for (size_t i = 0; i + 3 < s.pixels.size() && i < under.bytes.size(); i += 4) {
            if (std::memcmp(&s.pixels[i], &under.bytes[i], 3) == 0) continue;
            ++changedAndGreen.first;
            changedAndGreen.second +=
                s.pixels[i + 1] > s.pixels[i] + 40 && s.pixels[i + 1] > s.pixels[i + 2] + 40;
        }
        return changedAndGreen;
    };
    const std::optional<Shown> shown = waitShown(
        backdrop, filter, [&](const Shown& s) { return s.stats.shownSerial > 0 && drawn(s).first > 500; });
    ASSERT_TRUE(shown) << "no particles showed";
    const auto [changed, greenPixels] = drawn(*shown);
    EXPECT_GE(greenPixels * 10, changed * 9) << greenPixels << " of " << changed << " pixels drawn are green";

    releaseFiltered(backdrop, filter);
    obs_source_release(sprite);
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
    ASSERT_EQ(lines.size(), linesBefore + 1) << lines.back();
    EXPECT_NE(lines.back().find("effect module not found: /nonexistent/Vorlen.so"), std::string::npos)
        << lines.back();

    releaseFiltered(image, filter);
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

    obs_data_t* settings = obs_data_create();
    obs_data_set_string(settings, "local_file", clip.c_str());
    obs_data_set_bool(settings, "is_local_file", true);
    obs_data_set_bool(settings, "looping", false);
    obs_source_t* media = obs_source_create("ffmpeg_source", "media", settings, nullptr);
    obs_data_release(settings);
    obs_source_t* filter = addFilter(media, R"({"Birth Rate": 2000.0, "Shape": 4})");
    obs_set_output_source(0, media);
    waitTicks(40);
    // 1.3 s into the file, the filter 1.3 s on: a seek back to 0.5 s tells the two clocks apart.
    const int64_t handedBefore = filterStats(filter).submitted;
    obs_source_media_set_time(media, 500);
    // A frame handed over after the seek, of the file's time since: never ahead of the file's time
    // now, nor before the seek's. (The file plays on; the filter shows a frame a tick or more late.)
    int64_t ms = -1;
    const std::optional<Shown> shown = waitShown(media, filter, [&](const Shown& s) {
        ms = obs_source_media_get_time(media);
        const int64_t k = s.stats.shownFrame;
        return s.stats.shownSerial > handedBefore && k >= 14 && k <= ms * 30 / 1000 + 1;
    });
    ASSERT_TRUE(shown) << "the filter never showed a frame of the file's time after the seek (" << ms
                       << " ms)";
    const int64_t k = shown->stats.shownFrame;
    ASSERT_LT(k, 90);
    EXPECT_EQ(largestDifference(shown->pixels,
                                composited(oneFrame(particles, static_cast<size_t>(k)), under).bytes),
              0)
        << "frame " << k << " is not that of vorlen render";

    releaseFiltered(media, filter);
}

// A frame that renders far longer than a tick does not hold OBS's graphics thread: while it
// renders, read-backs of the filtered source keep returning, showing the source before the first
// frame has finished and that frame while the next renders; the frames handed over meanwhile are
// skipped (kept for births, not rendered). Removing the filter while a frame renders waits for it.
TEST_F(ObsFilter, SlowFrameDoesNotHoldTheGraphicsThread) {
    // The most particles a frame holds, large and motion-blurred, from the first frame on, at twice
    // the canvas size: many ticks a frame on any machine, however fast its drawing.
    const std::string still = folder + "/large.png";
    ASSERT_EQ(runCommand("ffmpeg -nostdin -v error -y -f lavfi -i 'color=c=black:s=320x240,drawbox=x=50:y=40:"
                         "w=200:h=150:color=white:t=fill,format=rgba' -frames:v 1 '" +
                         still + "'"),
              0);
    const RgbaFrames source = readFrames("-i '" + still + "'", 320, 240);
    obs_data_t* settings = obs_data_create();
    obs_data_set_string(settings, "file", still.c_str());
    obs_source_t* image = obs_source_create("image_source", "image", settings, nullptr);
    obs_data_release(settings);
    // The picture loaded first, so that the prerun's births have it to sample.
    obs_set_output_source(0, image);
    for (int i = 0; i < 900 && largestDifference(readSource(image, nullptr, nullptr), source.bytes) != 0; ++i)
        waitTicks(1);
    obs_source_t* filter = addFilter(
        image,
        R"json({"Birth Rate": 9999.0, "Particle/Size": 100.0, "Life (sec)": 3.0, "Prerun (sec)": 3.0,
                 "Motion Blur": true, "Shutter Angle": 720.0})json");

    // Read-backs that return while the renderer has finished `rendered` frames (for at most a
    // minute of video time), until one fails `shows`.
    auto readsWhile = [&](int64_t rendered, auto shows) {
        const uint64_t until = obs_get_video_frame_time() + 1800 * kFrameNs;
        int reads = 0;
        while (obs_get_video_frame_time() < until) {
            const Shown shown = readShown(image, filter);
            if (shown.stats.rendered != rendered) break;
            if (!shows(shown)) {
                ADD_FAILURE() << "read-back " << reads << " while " << rendered << " frames had rendered";
                break;
            }
            ++reads;
        }
        return reads;
    };
    // The source passes through until the first frame has rendered.
    const int beforeFirst = readsWhile(0, [&](const Shown& s) {
        return s.stats.shownSerial == 0 && largestDifference(s.pixels, source.bytes) == 0;
    });
    const Shown first = readShown(image, filter);
    ASSERT_GT(first.stats.shownSerial, 0);
    EXPECT_NE(largestDifference(first.pixels, source.bytes), 0) << "the particles show";
    // The first frame shows while the next renders.
    const int whileSecond = readsWhile(1, [&](const Shown& s) {
        return s.stats.shownSerial == first.stats.shownSerial && s.pixels == first.pixels;
    });
    const FilterStats stats = filterStats(filter);
    // Were the render on the graphics thread, no read-back could return while a frame renders.
    EXPECT_GE(beforeFirst, 3);
    EXPECT_GE(whileSecond, 3);
    EXPECT_GT(stats.skipped, 0);
    RecordProperty("read-backs during the first render", beforeFirst);
    RecordProperty("read-backs during the second render", whileSecond);
    RecordProperty("render ms", std::to_string(stats.renderMs));

    releaseFiltered(image, filter);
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
            if (p.role == hostkit::ParamRole::Effect && info.id == p.effectId)
                key = scene::paramKey(catalog, info);
        SCOPED_TRACE(key);
        // The key is one that scene files and `vorlen --set` take for this very parameter.
        if (p.role == hostkit::ParamRole::Effect) {
            EXPECT_EQ(scene::resolveParamKey(catalog, key).id, p.effectId);
        }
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
    EXPECT_NE(obs_properties_get(properties, "Particle/Size"), nullptr) << "a name two topics share";
    obs_property_t* presets = obs_properties_get(properties, "preset");
    ASSERT_NE(presets, nullptr);
    EXPECT_GE(obs_property_list_item_count(presets), 49u) << "(none) and the shipped presets";
    EXPECT_NE(obs_properties_get(properties, "Emitter Source"), nullptr);
    EXPECT_NE(obs_properties_get(properties, "Restart"), nullptr);
    obs_properties_destroy(properties);
    obs_source_release(filter);
}

// Picking a preset sets the sliders to its values (those a slider can hold; the rest stay at their
// defaults, so the preset's own value renders) and asks OBS to show them; opening the properties
// again, or moving a slider after, keeps what the user set. The list shows the presets by category.
TEST_F(ObsFilter, PresetSetsTheSlidersAndTheListIsByCategory) {
    obs_source_t* filter = obs_source_create("vorlen_filter", "particles", nullptr, nullptr);
    EXPECT_STREQ(obs_source_get_display_name("vorlen_filter"), "Vorlen Particles") << "from the locale file";
    obs_properties_t* properties = obs_source_properties(filter);
    obs_property_t* presets = obs_properties_get(properties, "preset");
    ASSERT_NE(presets, nullptr);
    ASSERT_GE(obs_property_list_item_count(presets), 3u);
    EXPECT_STREQ(obs_property_list_item_string(presets, 0), "");
    EXPECT_TRUE(obs_property_list_item_disabled(presets, 1)) << "a category heading";
    EXPECT_NE(std::string(obs_property_list_item_name(presets, 1)).find("Fire and sparks"),
              std::string::npos);
    EXPECT_FALSE(obs_property_list_item_disabled(presets, 2));

    obs_data_t* settings = obs_source_get_settings(filter);
    obs_data_set_string(settings, "preset", "embers");
    EXPECT_TRUE(obs_property_modified(presets, settings));
    EXPECT_EQ(obs_data_get_int(settings, "Birth Rate"), 700);
    EXPECT_DOUBLE_EQ(obs_data_get_double(settings, "Life (sec)"), 3.5);
    EXPECT_EQ(obs_data_get_int(settings, "Particle/Speed"), 35);
    EXPECT_EQ(obs_data_get_int(settings, "Shape"), 2) << "Soft Circle";
    EXPECT_EQ(obs_data_get_int(settings, "Color Mode"), 3) << "Over Life";
    EXPECT_EQ(obs_data_get_int(settings, "Transfer Mode"), 2) << "Add";
    EXPECT_DOUBLE_EQ(obs_data_get_double(settings, "Gravity"), 55);

    obs_data_set_int(settings, "Particle/Speed", 80);
    EXPECT_FALSE(obs_property_modified(presets, settings)) << "the same preset again";
    EXPECT_EQ(obs_data_get_int(settings, "Particle/Speed"), 80);
    obs_data_set_string(settings, "preset", "");
    EXPECT_FALSE(obs_property_modified(presets, settings));
    EXPECT_EQ(obs_data_get_int(settings, "Particle/Speed"), 80) << "(none) leaves the sliders";
    obs_data_release(settings);
    obs_properties_destroy(properties);
    obs_source_release(filter);
}

// The sliders a preset set render the preset's frames: what they hold is the preset's own values.
TEST_F(ObsFilter, SlidersAPresetSetRenderThePreset) {
    const int frames = 6;
    const std::string pattern = makeMovingSquare(frames);
    const RgbaFrames input = movingSquare();
    const RgbaFrames particles = vorlenRender(pattern, "0-5", "--preset embers");
    obs_source_t* source = makeFrameSource("camera");
    obs_source_t* filter = addFilter(source, "{}");
    obs_properties_t* properties = obs_source_properties(filter);
    obs_data_t* settings = obs_source_get_settings(filter);
    obs_data_set_string(settings, "preset", "embers");
    ASSERT_TRUE(obs_property_modified(obs_properties_get(properties, "preset"), settings));
    ASSERT_TRUE(updateAndWait(filter, settings));
    obs_data_release(settings);
    obs_properties_destroy(properties);
    obs_set_output_source(0, source);
    expectFramesShown(
        source, filter, input, particles, frames, [](int k) { return kFirstTimestamp + k * kFrameNs; },
        [](int k) { return k; });
    releaseFiltered(source, filter);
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
    const std::optional<Shown> shown =
        waitShown(image, filter, [&](const Shown& s) { return s.stats.shownSerial > 0; });
    ASSERT_TRUE(shown) << "no frame showed";
    const int64_t k = shown->stats.shownFrame;
    ASSERT_TRUE(k >= 0 && k < 60) << "frame " << k;
    EXPECT_EQ(largestDifference(shown->pixels,
                                composited(oneFrame(particles, static_cast<size_t>(k)), under).bytes),
              0)
        << "frame " << k << " is not that of vorlen render at the default Birth Rate";
    const std::vector<std::string> lines = vorlenLines();
    ASSERT_EQ(lines.size(), linesBefore + 1) << lines.back();
    EXPECT_NE(lines.back().find("'Birth Rate' is 99999"), std::string::npos) << lines.back();

    releaseFiltered(image, filter);
}

// A frame of width x height whose every byte is `level`.
hostkit::FramePtr solidFrame(int32_t width, int32_t height, uint8_t level) {
    auto frame = std::make_shared<hostkit::Rgba8Frame>();
    frame->form = host::StillPixels::Form::Levels8;
    frame->width = width;
    frame->height = height;
    frame->levels.assign(static_cast<size_t>(width) * height * 4, level);
    return frame;
}

// A filter without libobs showing the particles alone, with `settings`; its log lines go to `lines`.
std::unique_ptr<obs::Filter> particlesOnlyFilter(const std::string& settings,
                                                 std::vector<std::string>& lines) {
    std::string error;
    std::unique_ptr<obs::Filter> filter = obs::makeFilter(
        modulePath(), [&lines](const std::string& line) { lines.push_back(line); }, &error);
    EXPECT_TRUE(filter) << error;
    if (!filter) return nullptr;
    obs::FilterValues values;
    for (const auto& p : hostkit::pluginParams())
        values.values.push_back(p.role == hostkit::ParamRole::ParticlesOnly ? 1.0 : p.defaultValue);
    values.settings = settings;
    obs::setValues(*filter, values);
    return filter;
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
        {"the last frame, then past it",
         {t0, t0 + 10000000 * kFrameNs, t0 + 10000002 * kFrameNs, t0 + 10000003 * kFrameNs},
         {0, 10000000, 0, 1},
         {false, false, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        obs::LiveClock clock;
        for (size_t i = 0; i < c.timestamps.size(); ++i) {
            obs::ClockStep step = obs::ClockStep::On;
            EXPECT_EQ(obs::frameAtTimestamp(clock, c.timestamps[i], kObsFps, &step), c.frames[i]);
            EXPECT_EQ(step != obs::ClockStep::On, c.restarts[i]);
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

// Three hours of a 30 fps stream, frames with timestamps (not wall time), small frames, one a
// second of stream time so that the run stays cheap: particles are born at the end as at the start,
// the kept frames stay within the lives still alive and the process's memory stays flat.
TEST(ObsFilterStream, ThreeHoursEmitToTheEndWithMemoryFlat) {
    if (kSanitized) GTEST_SKIP() << "resident memory means little under the sanitizers";
    std::vector<std::string> problems;
    std::unique_ptr<obs::Filter> filter = particlesOnlyFilter(
        R"json({"Birth Rate": 60, "Life (sec)": 2, "Shape": "Square", "Threshold": 0})json", problems);
    ASSERT_TRUE(filter);

    constexpr int32_t side = 16;
    constexpr int64_t frames = 3 * 60 * 60 * 30;
    constexpr int64_t stride = 30;
    const hostkit::FramePtr input = solidFrame(side, side, 255);
    std::vector<uint8_t> out;
    // Pixels the particles cover (over transparent black), summed over a minute of renders.
    auto covered = [&] {
        size_t count = 0;
        for (size_t i = 3; i < out.size(); i += 4) count += out[i] != 0;
        return count;
    };
    size_t coveredFirstMinute = 0, coveredLastMinute = 0;
    size_t residentAtFiveMinutes = 0;
    size_t mostFramesKept = 0;
    for (int64_t n = 0; n < frames; n += stride) {
        obs::ClockStep step = obs::ClockStep::On;
        const int64_t frame =
            obs::frameAtTimestamp(filter->clock, kFirstTimestamp + n * kFrameNs, kObsFps, &step);
        ASSERT_EQ(frame, n);
        ASSERT_EQ(step, obs::ClockStep::On);
        ASSERT_TRUE(obs::renderFrame(*filter, frame, kObsFps, input, nullptr, out).ok);
        mostFramesKept = std::max(mostFramesKept, filter->history->frames.size());
        if (n < 60 * 30) coveredFirstMinute += covered();
        if (n >= frames - 60 * 30) coveredLastMinute += covered();
        if (n == 5 * 60 * 30) residentAtFiveMinutes = residentKiB();
    }
    EXPECT_GT(coveredFirstMinute, 0u);
    EXPECT_GE(coveredLastMinute * 2, coveredFirstMinute)
        << "pixels covered in the first minute: " << coveredFirstMinute;
    EXPECT_LE(mostFramesKept, static_cast<size_t>(4)) << "frames kept at most, a life of 2 s at one a second";
    EXPECT_LE(residentKiB(), residentAtFiveMinutes + 4096)
        << "KiB resident at 5 minutes: " << residentAtFiveMinutes;
    EXPECT_TRUE(problems.empty()) << problems.front();
}

// With "Memory Cap" set, the frames kept of the filtered source and of an emitter source together
// stay within it, however long the life that would need more.
TEST(ObsFilterStream, KeptPastsOfSourceAndEmitterShareTheMemoryCap) {
    std::vector<std::string> problems;
    std::unique_ptr<obs::Filter> filter = particlesOnlyFilter("", problems);
    ASSERT_TRUE(filter);
    constexpr double kCapMiB = 0.5;
    obs::FilterValues values;
    for (const auto& p : hostkit::pluginParams())
        values.values.push_back(p.role == hostkit::ParamRole::ParticlesOnly ? 1.0
                                : p.role == hostkit::ParamRole::MemoryCap   ? kCapMiB
                                                                            : p.defaultValue);
    values.settings = R"json({"Life (sec)": 3})json";
    obs::setValues(*filter, values);
    std::vector<uint8_t> out;
    for (int64_t n = 0; n < 40; ++n) {
        const auto level = static_cast<uint8_t>(n * 5);
        ASSERT_TRUE(obs::renderFrame(*filter, n, kObsFps, solidFrame(64, 64, level),
                                     solidFrame(64, 64, static_cast<uint8_t>(255 - level)), out)
                        .ok);
        const size_t held = filter->history->bytesHeld + filter->emitterHistory->bytesHeld;
        ASSERT_LE(held, hostkit::capBytes(kCapMiB)) << "frame " << n;
    }
    EXPECT_GT(filter->emitterHistory->frames.size(), 4u) << "the emitter's past is kept";
}

// The level of live audio per tick: the same audio gives the same levels however OBS cuts it into
// blocks; silence then a tone rises; a gap is silence; the levels kept stay bounded however long the
// stream runs and however far ahead the audio runs.
TEST(ObsFilterAudio, LevelsFollowTheAudioDeterministicallyWithinBounds) {
    const uint64_t t0 = 3600ull * 1000000000ull;  // OBS's clock an hour after boot
    auto feed = [&](obs::AudioLevels& levels, uint64_t from, double seconds, bool tone, uint32_t block) {
        const auto total = static_cast<uint32_t>(seconds * 48000);
        std::vector<float> samples(block);
        for (uint32_t done = 0; done < total; done += block) {
            const uint32_t n = std::min(block, total - done);
            for (uint32_t i = 0; i < n; ++i)
                samples[i] =
                    tone ? 0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * (done + i) / 48000.0))
                         : 0.0f;
            const float* planes[2] = {samples.data(), samples.data()};
            obs::feedAudio(levels, planes, 2, n, from + done * 1000000000ull / 48000, false);
        }
    };
    auto levelsOf = [&](uint32_t block) {
        obs::AudioLevels levels;
        feed(levels, t0, 1.0, false, block);
        feed(levels, t0 + 1000000000ull, 1.0, true, block);
        std::vector<double> out;
        const int64_t first = obs::tickAt(t0, kObsFps);
        for (int64_t k = first; k <= first + 60; ++k) out.push_back(obs::levelAt(levels, k));
        return out;
    };
    const std::vector<double> small = levelsOf(480), large = levelsOf(1024);
    EXPECT_EQ(small, large) << "blocks of 480 and of 1024 samples";
    EXPECT_EQ(small[20], 0.0) << "silence";
    EXPECT_GT(small[35], 0.8) << "the tone";

    obs::AudioLevels levels;
    feed(levels, t0, 0.5, true, 1024);
    const double loud = obs::levelAt(levels, obs::tickAt(t0 + 500000000ull, kObsFps));
    EXPECT_GT(loud, 0.8);
    // Two seconds without audio, then silence: the gap measures quiet.
    feed(levels, t0 + 2500000000ull, 0.1, false, 1024);
    EXPECT_LT(obs::levelAt(levels, obs::tickAt(t0 + 2000000000ull, kObsFps)), loud);
    // Three hours on, a minute of audio no frame reads: at most ten seconds of levels are kept.
    const uint64_t later = t0 + 3ull * 3600 * 1000000000ull;
    feed(levels, later, 60.0, true, 1024);
    EXPECT_LE(obs::levelsKept(levels), static_cast<size_t>(10 * kObsFps));
    EXPECT_GT(obs::levelAt(levels, obs::tickAt(later + 60000000000ull, kObsFps)), 0.8);
    EXPECT_LE(obs::levelsKept(levels), 1u) << "read ticks are forgotten";
}

// The drive sets its parameter at each frame from the level: "Birth Rate" 1..4000 at level 0 and 1;
// "Sim Scale", which times the whole past, is refused in one line and nothing is driven.
TEST(ObsFilterAudio, DriveSetsItsParameterForTheFrame) {
    std::vector<std::string> lines;
    std::unique_ptr<obs::Filter> filter =
        particlesOnlyFilter(R"json({"Shape": "Square", "Threshold": 0})json", lines);
    ASSERT_TRUE(filter);
    obs::FilterValues values;
    for (const auto& p : hostkit::pluginParams())
        values.values.push_back(p.role == hostkit::ParamRole::ParticlesOnly ? 1.0 : p.defaultValue);
    values.settings = R"json({"Shape": "Square", "Threshold": 0})json";
    values.drive = "Birth Rate";
    values.driveMin = 0;  // held to its least, 1
    values.driveMax = 4000;
    obs::setValues(*filter, values);
    const hostkit::FramePtr input = solidFrame(96, 96, 255);
    std::vector<uint8_t> out;
    auto covered = [&](double level) {
        EXPECT_TRUE(obs::renderFrame(*filter, 30, kObsFps, input, nullptr, out, level).ok);
        size_t count = 0;
        for (size_t i = 3; i < out.size(); i += 4) count += out[i] != 0;
        return count;
    };
    const size_t quiet = covered(0.0), loud = covered(1.0);
    EXPECT_GT(loud, 4 * quiet + 20) << "quiet " << quiet << ", loud " << loud;
    EXPECT_EQ(covered(0.0), quiet) << "the same level gives the same frame";
    EXPECT_TRUE(lines.empty()) << lines.front();

    values.drive = "Sim Scale";
    obs::setValues(*filter, values);
    covered(1.0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Sim Scale"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("(ignored)"), std::string::npos) << lines[0];
}

// The bad Settings the frei0r plug-in meets, in the filter's "Settings" text: the same lines, each
// once and printable, in OBS's log, and the frame the text gives without its bad items.
TEST(ObsFilterValues, BadSettingsAreOnePrintableLineOnceAndTheRestApplies) {
    // A white band on black.
    auto band = std::make_shared<hostkit::Rgba8Frame>(*solidFrame(96, 64, 0));
    for (size_t i = 0; i < band->levels.size(); i += 4)
        if ((i / 4) % 96 > 32 && (i / 4) % 96 < 56) std::fill_n(band->levels.begin() + i, 4, 255);
    const hostkit::FramePtr input = band;
    // Three frames of `settings`, and the lines logged.
    auto run = [&](const std::string& settings, std::vector<std::string>& lines) {
        std::unique_ptr<obs::Filter> filter = particlesOnlyFilter(settings, lines);
        std::vector<std::vector<uint8_t>> frames(3);
        for (int n = 0; n < 3; ++n)
            EXPECT_TRUE(obs::renderFrame(*filter, n, kObsFps, input, nullptr, frames[n]).ok);
        return frames;
    };
    for (const BadSettingsCase& c : badSettingsCases()) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> none, lines;
        const auto expected = run(c.clean, none);
        EXPECT_EQ(run(c.text, lines), expected);
        expectLinesOfCase(c, lines);
    }
}

// A longer "Life (sec)" mid-stream asks for frames dropped while the life was short: those frames
// cannot be exact, and one line says the next ones are approximate (never a silent wrong frame).
TEST(ObsFilterStream, LongerLifeMidStreamSaysTheNextFramesAreApproximate) {
    std::vector<std::string> problems;
    std::unique_ptr<obs::Filter> filter = particlesOnlyFilter("", problems);
    ASSERT_TRUE(filter);
    obs::FilterValues values;
    for (const auto& p : hostkit::pluginParams()) values.values.push_back(p.defaultValue);
    auto live = [&](double life) {
        values.settings = R"json({"Particles Only": true, "Birth Rate": 800, "Life (sec)": )json" +
                          std::to_string(life) + "}";
        obs::setValues(*filter, values);
    };
    const hostkit::FramePtr input = solidFrame(96, 96, 255);
    std::vector<uint8_t> out;
    live(0.2);
    for (int64_t n = 0; n < 20; ++n)
        ASSERT_TRUE(obs::renderFrame(*filter, n, kObsFps, input, nullptr, out).ok);
    EXPECT_TRUE(problems.empty()) << problems.front();
    live(3);
    for (int64_t n = 20; n < 30; ++n)
        ASSERT_TRUE(obs::renderFrame(*filter, n, kObsFps, input, nullptr, out).ok);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("the next frames are approximate"), std::string::npos) << problems[0];

    // Once the life is back within what was kept, and after a restart, frames are exact again.
    problems.clear();
    obs::forgetFrames(*filter);
    for (int64_t n = 0; n < 5; ++n)
        ASSERT_TRUE(obs::renderFrame(*filter, n, kObsFps, input, nullptr, out).ok);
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
