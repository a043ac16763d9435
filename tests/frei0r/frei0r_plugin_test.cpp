// vorlen.so called in this process through its f0r_* entries, as a host calls it.
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "frei0r_fixture.h"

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

// A bad item is reported once, on one line, and the rest of the text still applies.
TEST_F(Frei0rPluginTest, BadSettingsAreReportedOnceAndTheRestApplies) {
    const auto expected = renderRun(plugin, {160, 120, "Birth Rate=2000;Shape=Square"}, 6);
    testing::internal::CaptureStderr();
    const auto withBadItems = renderRun(
        plugin, {160, 120, "Birth Rate=2000; Nonsense=3 ;Shape=Square;Opacity=250;Shape=Blob;just words;=4"},
        6);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(withBadItems, expected);
    for (const char* expectedLine :
         {"vorlen (frei0r): Settings: unknown parameter 'Nonsense'", "vorlen (frei0r): Settings: 'Opacity'",
          "vorlen (frei0r): Settings: 'Shape': \"Blob\" is not one of",
          "'just words' is neither NAME=VALUE nor a scene file",
          "vorlen (frei0r): Settings takes NAME=VALUE, not '=4'"}) {
        const size_t at = errors.find(expectedLine);
        EXPECT_NE(at, std::string::npos) << expectedLine << "\n" << errors;
        EXPECT_EQ(errors.find(expectedLine, at + 1), std::string::npos) << "reported twice: " << expectedLine;
    }
}

// Settings text from a shared project file, made to crash or garble the editor: each is reported
// on one printable line (no escape, bell or broken UTF-8 reaches the terminal) and the frame is
// the one without it.
TEST_F(Frei0rPluginTest, HostileSettingsAreOnePrintableLine) {
    const std::string deep(100000, '[');
    const struct {
        const char* what;
        std::string text;
        const char* message;
    } cases[] = {
        {"deep JSON form", "{\"Birth Rate\": " + deep + std::string(100000, ']') + "}",
         "nested more than 64 deep"},
        {"deep, unclosed", "{\"a\": " + deep, "nested more than 64 deep"},
        {"deep item value", "Birth Rate=" + deep, ""},
        {"a key twice", R"({"Birth Rate": 2000, "Birth Rate": 10})", "'Birth Rate' is written twice"},
        {"escape and bell in a name",
         "\x1b[2J\a"
         "Bad=3",
         "unknown parameter '\\x1B[2J\\x07Bad'"},
        {"C1 and broken UTF-8", "\xc2\x9b\xff=3", "\\xC2\\x9B\\xFF"},
    };
    const auto plain = renderRun(plugin, {96, 64, ""}, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStderr();
        const auto frames = renderRun(plugin, {96, 64, c.text}, 2);
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(frames, plain);
        EXPECT_EQ(errors.rfind("vorlen (frei0r): Settings", 0), 0u) << errors.substr(0, 300);
        EXPECT_NE(errors.find(c.message), std::string::npos) << errors.substr(0, 300);
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors.substr(0, 300);
        for (const unsigned char byte : errors.substr(0, errors.size() - 1))
            EXPECT_TRUE(byte >= 0x20 && byte != 0x7F && byte != 0xFF) << "raw byte " << int(byte);
        EXPECT_EQ(errors.find("\xc2\x9b"), std::string::npos);
    }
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

// preset=NAME applies the preset's values; later items override them; an unknown name is
// one line listing the nearest.
TEST_F(Frei0rPluginTest, PresetItemsApplyTheNamedLook) {
    const auto written = renderRun(plugin, {120, 90, presetItems("sparks")}, 6);
    ASSERT_TRUE(anyParticle(written.back()));
    EXPECT_EQ(renderRun(plugin, {120, 90, "Preset = sparks"}, 6), written);
    EXPECT_NE(renderRun(plugin, {120, 90, ""}, 6), written);
    EXPECT_EQ(renderRun(plugin, {120, 90, "preset=sparks;Shape=Square"}, 6),
              renderRun(plugin, {120, 90, presetItems("sparks") + "Shape=Square"}, 6));

    testing::internal::CaptureStderr();
    const auto unknown = renderRun(plugin, {120, 90, "Birth Rate=2000;preset=sparkz"}, 2);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(unknown, renderRun(plugin, {120, 90, "Birth Rate=2000"}, 2));
    EXPECT_NE(errors.find("unknown preset 'sparkz'; nearest: sparks"), std::string::npos) << errors;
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
