// vorlen.so called in this process through its f0r_* entries, as a host calls it.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "frei0r_fixture.h"
#include "support/bad_settings.h"
#include "support/scratch_folder.h"

namespace vorlen::test {
namespace {

// A bright square on black: the emitter.
std::vector<uint32_t> squareFrame(int width, int height) {
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height, 0xff000000u);
    for (int y = height / 3; y < height / 3 + height / 4; ++y)
        for (int x = width / 3; x < width / 3 + width / 4; ++x)
            pixels[static_cast<size_t>(y) * width + x] = 0xffffffffu;
    return pixels;
}

struct InstanceRun {
    int width = 0;
    int height = 0;
    std::string settings;
};

// Frames 0..count-1 of one instance, particles alone, at 30 fps.
std::vector<std::vector<uint32_t>> renderRun(const Frei0rPlugin& plugin, const InstanceRun& run, int count) {
    f0r_instance_t instance = plugin.construct(run.width, run.height);
    EXPECT_NE(instance, nullptr);
    if (!instance) return {};
    setDouble(plugin, instance, "Particles Only", 1.0);
    setSettings(plugin, instance, run.settings);
    const std::vector<uint32_t> in = squareFrame(run.width, run.height);
    std::vector<std::vector<uint32_t>> out;
    for (int f = 0; f < count; ++f) {
        out.emplace_back(in.size(), 0x12345678u);
        plugin.update(instance, f / 30.0, in.data(), out.back().data());
    }
    plugin.destruct(instance);
    return out;
}

bool anyParticle(const std::vector<uint32_t>& frame) {
    for (uint32_t p : frame)
        if (p >> 24) return true;
    return false;
}

class Frei0rPluginTest : public testing::Test {
  protected:
    void SetUp() override {
        plugin = loadFrei0rPlugin();
        ASSERT_NE(plugin.library, nullptr);
    }
    void TearDown() override { unloadFrei0rPlugin(plugin); }
    Frei0rPlugin plugin;
};

// Two instances of different (odd) sizes and settings, updated at once from two threads,
// give what each gives alone.
TEST_F(Frei0rPluginTest, TwoInstancesOnTwoThreadsMatchEachAlone) {
    const InstanceRun a{160, 120, "Birth Rate=1500"};
    const InstanceRun b{161, 121, "Birth Rate=800;Shape=Square;Seed=7"};
    const auto aloneA = renderRun(plugin, a, 8);
    const auto aloneB = renderRun(plugin, b, 8);
    ASSERT_TRUE(anyParticle(aloneA.back()));
    ASSERT_TRUE(anyParticle(aloneB.back()));

    std::vector<std::vector<uint32_t>> togetherA, togetherB;
    std::thread first([&] { togetherA = renderRun(plugin, a, 8); });
    std::thread second([&] { togetherB = renderRun(plugin, b, 8); });
    first.join();
    second.join();
    EXPECT_EQ(togetherA, aloneA);
    EXPECT_EQ(togetherB, aloneB);
    EXPECT_NE(aloneA.back(), std::vector<uint32_t>(aloneB.back().begin(), aloneB.back().begin() + 160 * 120));
}

// Frame `f` of a clip, handed to `instance` at `seconds`: a square of `colour` moving right over
// black; returns the output.
std::vector<uint32_t> updateMoving(const Frei0rPlugin& plugin, f0r_instance_t instance, double seconds, int f,
                                   uint32_t colour, int width = 96, int height = 64) {
    std::vector<uint32_t> in(static_cast<size_t>(width) * height, 0xff000000u);
    for (int y = 20; y < 40; ++y)
        for (int x = 4 + 6 * f; x < 20 + 6 * f && x < width; ++x)
            in[static_cast<size_t>(y) * width + x] = colour;
    std::vector<uint32_t> out(in.size());
    plugin.update(instance, seconds, in.data(), out.data());
    return out;
}

f0r_instance_t particlesOnly(const Frei0rPlugin& plugin, const std::string& settings, int width = 96,
                             int height = 64) {
    f0r_instance_t instance = plugin.construct(width, height);
    setDouble(plugin, instance, "Particles Only", 1.0);
    setSettings(plugin, instance, settings);
    return instance;
}

constexpr const char* kMovingSettings = "Birth Rate=3000;Color Mode=From Emitter;Frame Rate=30";

// Frames 0 to count - 1 of the moving square through an instance alone, with Settings that render
// as kMovingSettings do but make a clip of their own.
std::vector<std::vector<uint32_t>> movingAlone(const Frei0rPlugin& plugin, int count) {
    f0r_instance_t alone = particlesOnly(plugin, std::string(kMovingSettings) + ";Memory Cap=0");
    std::vector<std::vector<uint32_t>> frames;
    for (int f = 0; f < count; ++f) frames.push_back(updateMoving(plugin, alone, f / 30.0, f, 0xff2080ffu));
    plugin.destruct(alone);
    return frames;
}

// Two clips of one size and Settings in one process, one handed from 100 s in (a clip entered
// part-way) while the other starts: each renders as it does alone, though no time of one is a time
// of the other. The square moves, so a frame sampled from the wrong clip shows.
TEST_F(Frei0rPluginTest, ClipStartingWhileAnotherRunsKeepsItsOwnFrames) {
    const int count = 8;
    const std::string settings = kMovingSettings;
    const auto expected = movingAlone(plugin, count);
    ASSERT_TRUE(anyParticle(expected.back()));

    f0r_instance_t first = particlesOnly(plugin, settings);
    f0r_instance_t second = particlesOnly(plugin, settings);
    for (int f = 0; f < count; ++f) {
        updateMoving(plugin, first, 100 + f / 30.0, f, 0xffffffffu);
        EXPECT_EQ(updateMoving(plugin, second, f / 30.0, f, 0xff2080ffu), expected[f]) << "frame " << f;
    }
    plugin.destruct(first);
    plugin.destruct(second);
}

// The moving square as an editor's 160 x 120, 25 fps clip hands it over.
std::vector<uint32_t> updateClipFrame(const Frei0rPlugin& plugin, f0r_instance_t instance, int f) {
    return updateMoving(plugin, instance, f / 25.0, f, 0xffffffffu, 160, 120);
}

// A parallel host's second worker shows itself only with its first frame: the first worker, handed
// frame 2 before that, waits for the frame 1 it skipped instead of rendering without its births.
TEST_F(Frei0rPluginTest, AFrameAheadOfAWorkerNotSeenYetWaitsForTheFrameItSkipped) {
    const std::string settings = "Birth Rate=1500;Life=1;Shape=Square;Frame Rate=25";
    std::vector<std::vector<uint32_t>> expected;
    {
        f0r_instance_t alone = particlesOnly(plugin, settings + ";Memory Cap=0", 160, 120);
        for (int f = 0; f < 3; ++f) expected.push_back(updateClipFrame(plugin, alone, f));
        plugin.destruct(alone);
    }
    f0r_instance_t first = particlesOnly(plugin, settings, 160, 120);
    f0r_instance_t second = particlesOnly(plugin, settings, 160, 120);
    EXPECT_EQ(updateClipFrame(plugin, first, 0), expected[0]);
    std::vector<uint32_t> secondsFrame;
    std::thread lateWorker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        secondsFrame = updateClipFrame(plugin, second, 1);
    });
    const std::vector<uint32_t> aheadFrame = updateClipFrame(plugin, first, 2);
    lateWorker.join();
    EXPECT_EQ(secondsFrame, expected[1]);
    EXPECT_EQ(aheadFrame, expected[2]);
    plugin.destruct(first);
    plugin.destruct(second);
}

// One clip on two tracks with the same Settings but different lives: they share the clip's frames,
// and the short life's trimming leaves the long one the frames it needs.
TEST_F(Frei0rPluginTest, OneClipTwiceWithDifferentLivesKeepsWhatEachNeeds) {
    const int count = 12;
    const std::string settings = kMovingSettings;
    const auto expected = movingAlone(plugin, count);

    f0r_instance_t brief = particlesOnly(plugin, settings);
    setDouble(plugin, brief, "Life", 0.1 / 100);
    f0r_instance_t lasting = particlesOnly(plugin, settings);
    for (int f = 0; f < count; ++f) {
        updateMoving(plugin, brief, f / 30.0, f, 0xff2080ffu);
        EXPECT_EQ(updateMoving(plugin, lasting, f / 30.0, f, 0xff2080ffu), expected[f]) << "frame " << f;
    }
    plugin.destruct(brief);
    plugin.destruct(lasting);
}

// Bad Settings, some from a shared project file made to crash or garble the editor: each problem is
// one printable line on stderr, said once, and the frame is the one the text gives without it.
TEST_F(Frei0rPluginTest, BadSettingsAreOnePrintableLineOnceAndTheRestApplies) {
    for (const BadSettingsCase& c : badSettingsCases()) {
        SCOPED_TRACE(c.what);
        const auto expected = renderRun(plugin, {96, 64, c.clean}, 3);
        testing::internal::CaptureStderr();
        const auto frames = renderRun(plugin, {96, 64, c.text}, 3);
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(frames, expected);
        std::vector<std::string> lines;
        std::istringstream stream(errors);
        for (std::string line; std::getline(stream, line);) {
            EXPECT_EQ(line.rfind("vorlen (frei0r): ", 0), 0u) << line.substr(0, 300);
            lines.push_back(line);
        }
        expectLinesOfCase(c, lines);
    }
}

// A PNG file's signature and header declaring width x height, with one tiny image chunk: what a
// reader sees before any pixel.
std::string pngHeaderOnly(uint32_t width, uint32_t height) {
    const auto be32 = [](uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    const auto chunk = [&](const std::string& type, const std::string& data) {
        uint32_t crc = 0xffffffffu;  // CRC-32 of type and data, as PNG takes it
        for (const unsigned char byte : type + data) {
            crc ^= byte;
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        return be32(static_cast<uint32_t>(data.size())) + type + data + be32(~crc);
    };
    const std::string ihdr = be32(width) + be32(height) + std::string("\x08\x06\x00\x00\x00", 5);
    return "\x89PNG\r\n\x1a\n" + chunk("IHDR", ihdr) +
           chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + chunk("IEND", "");
}

// A "Sprite" that is no image the plug-in can use is one printable line, said once, and the
// particles draw as without it; none of these may hang, crash or take the frame.
TEST_F(Frei0rPluginTest, SpritesThatAreNoUsableImageAreOneLineAndTheParticlesStillDraw) {
    const std::filesystem::path folder = makeScratchFolderForTest();
    const std::string dir = folder.string();
    std::ofstream(folder / "huge.png", std::ios::binary) << pngHeaderOnly(30000, 30000);
    std::ofstream(folder / "empty.png", std::ios::binary);
    ASSERT_EQ(mkfifo((dir + "/pipe.png").c_str(), 0600), 0);
    std::filesystem::create_directory(folder / "folder.png");
    const struct {
        std::string sprite;
        const char* says;
    } cases[] = {
        {dir + "/huge.png", "30000 x 30000"},
        {dir + "/pipe.png", "not a file"},
        {"/dev/zero", "not a file"},
        {dir + "/folder.png", "not a file"},
        {dir + "/empty.png", "cannot read image"},
        {dir + "/missing.####.png", "no files match"},
        {dir + "/missing.png", "no such file"},
        {dir + "/\x1b[2J\x07.png", "\\x1B[2J\\x07"},
    };
    const std::string settings = "Birth Rate=1500";
    const auto expected = renderRun(plugin, {96, 64, settings}, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sprite);
        testing::internal::CaptureStderr();
        const auto frames = renderRun(plugin, {96, 64, "Sprite=" + c.sprite + ";" + settings}, 2);
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(frames, expected);
        BadSettingsCase expect{"", "", "", {c.says}};
        std::vector<std::string> lines;
        std::istringstream stream(errors);
        for (std::string line; std::getline(stream, line);) lines.push_back(line);
        expectLinesOfCase(expect, lines);
    }
    std::filesystem::remove_all(folder);
}

// The shipped preset's values as NAME=VALUE items.
std::string presetItems(const std::string& name) {
    std::ifstream file(std::string(VORLEN_SOURCE_DIR) + "/presets/" + name + ".json");
    std::stringstream text;
    text << file.rdbuf();
    const nlohmann::json preset = nlohmann::json::parse(text.str());
    std::string items;
    for (const auto& [key, value] : preset["params"].items()) items += key + "=" + value.dump() + ";";
    return items;
}

// preset=NAME applies the preset's values; later items override them (an unknown name is among
// the bad Settings above).
TEST_F(Frei0rPluginTest, PresetItemsApplyTheNamedLook) {
    const auto written = renderRun(plugin, {120, 90, presetItems("sparks")}, 6);
    ASSERT_TRUE(anyParticle(written.back()));
    EXPECT_EQ(renderRun(plugin, {120, 90, "Preset = sparks"}, 6), written);
    EXPECT_NE(renderRun(plugin, {120, 90, ""}, 6), written);
    EXPECT_EQ(renderRun(plugin, {120, 90, "preset=sparks;Shape=Square"}, 6),
              renderRun(plugin, {120, 90, presetItems("sparks") + "Shape=Square"}, 6));
}

TEST_F(Frei0rPluginTest, EmptyFramesAreRefusedWithAMessage) {
    for (const auto& [width, height] : {std::pair{0u, 120u}, std::pair{160u, 0u}, std::pair{0u, 0u}}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(plugin.construct(width, height), nullptr);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("vorlen (frei0r): frame size"),
                  std::string::npos);
    }
}

// Hosts may hand a null frame or no usable time (ffmpeg loses timestamps at some widths):
// no crash, and frames count on from the last.
TEST_F(Frei0rPluginTest, UnusableTimesCountFramesOn) {
    const InstanceRun run{96, 64, "Birth Rate=1500"};
    const auto timed = renderRun(plugin, run, 5);
    f0r_instance_t instance = plugin.construct(run.width, run.height);
    ASSERT_NE(instance, nullptr);
    setDouble(plugin, instance, "Particles Only", 1.0);
    setSettings(plugin, instance, run.settings);
    plugin.update(instance, 0.0, nullptr, nullptr);
    const std::vector<uint32_t> in = squareFrame(run.width, run.height);
    std::vector<uint32_t> out(in.size());
    for (int f = 0; f < 5; ++f) {
        plugin.update(instance, -3.7e20, in.data(), out.data());
        EXPECT_EQ(out, timed[f]) << "frame " << f;
    }
    plugin.destruct(instance);
}

}  // namespace
}  // namespace vorlen::test
