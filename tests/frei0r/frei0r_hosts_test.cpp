// vorlen.so in the real hosts: ffmpeg's frei0r filter and melt give the frames that
// `vorlen render` gives for the same input and settings.
#include <filesystem>
#include <fstream>

#include "frei0r_fixture.h"
#include "support/module_path.h"

namespace vorlen::test {
namespace {

constexpr int kFrames = 10;
// frei0r's "Memory Cap" default (512 MiB of 65536) as a host must write it to reach "Settings".
constexpr const char* kDefaultCap = "0.0078125";

class Frei0rHosts : public testing::Test {
  protected:
    void SetUp() override {
        // The hosts are not built with the sanitizers, so they cannot load a sanitized plug-in.
        if (kSanitized) GTEST_SKIP() << "ffmpeg and melt cannot load a sanitizer build";
        folder = scratchFolder();
        environment = "FREI0R_PATH='" + std::filesystem::path(VORLEN_FREI0R_PLUGIN).parent_path().string() +
                      "' VORLEN_MODULE='" + modulePath() + "' ";
    }
    // A failed test's files stay for a look.
    void TearDown() override {
        if (!folder.empty() && !HasFailure()) std::filesystem::remove_all(folder);
    }

    // A still of a white square on black, as the emitter.
    std::string makeSquare(int width, int height) {
        // The scene file in the melt test names square.png, so this name and that one must change
        // together.
        const std::string path = folder + "/square.png";
        // Integer division places the square: at 160x120 it is 40x30 with its corner at (53, 40).
        const std::string source = "color=c=black:s=" + std::to_string(width) + "x" + std::to_string(height) +
                                   ",drawbox=x=" + std::to_string(width / 3) +
                                   ":y=" + std::to_string(height / 3) + ":w=" + std::to_string(width / 4) +
                                   ":h=" + std::to_string(height / 4) + ":color=white:t=fill,format=rgba";
        // The color source never ends; -frames:v 1 is what makes ffmpeg stop.
        EXPECT_EQ(
            runCommand("ffmpeg -nostdin -v error -y -f lavfi -i '" + source + "' -frames:v 1 '" + path + "'"),
            0);
        return path;
    }

    // The last frame is inclusive, so 10 frames are asked for as 0-9. Reading back follows the
    // numbering until it breaks off, so a shorter render after a longer one in the same test would
    // also pick up the old frames.
    RgbaFrames vorlenRender(const std::string& input, int width, int height, const std::string& sets,
                            int frames = kFrames) {
        std::string errors;
        const std::string out = folder + "/ref.####.png";
        EXPECT_EQ(runCommand(std::string(VORLEN_CLI_PATH) + " render '" + input + "' -o '" + out +
                                 "' -q --frames 0-" + std::to_string(frames - 1) + " " + sets,
                             &errors),
                  0)
            << errors;
        return readFrames("-start_number 0 -i '" + folder + "/ref.%04d.png'", width, height);
    }

    // The parameters stand in single quotes for ffmpeg's filtergraph parser, where a bare ';'
    // would begin another filter chain, and in double quotes for the shell. They must therefore
    // hold no quotes of either kind.
    RgbaFrames ffmpegFilter(const std::string& input, int width, int height, const std::string& params,
                            int frames = kFrames) {
        std::string errors;
        const std::string out = folder + "/ffmpeg.rgba";
        EXPECT_EQ(runCommand(environment + "ffmpeg -nostdin -v error -y " + input + " -frames:v " +
                                 std::to_string(frames) + " -vf \"frei0r=filter_name=vorlen:filter_params='" +
                                 params + "'\" -f rawvideo -pix_fmt rgba '" + out + "'",
                             &errors),
                  0)
            << errors;
        // Raw video has no header, so the size and pixel format it was written with must be given
        // again, before -i.
        return readFrames("-f rawvideo -pix_fmt rgba -s " + std::to_string(width) + "x" +
                              std::to_string(height) + " -i '" + out + "'",
                          width, height);
    }

    std::string folder;
    std::string environment;
};

// ffmpeg hands over milliseconds at some widths and no usable time at others (160): both
// must number the frames from the clip's start.
TEST_F(Frei0rHosts, FfmpegStillMatchesVorlenRender) {
    for (const auto& [width, height] : {std::pair{160, 120}, std::pair{128, 96}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const std::string still = makeSquare(width, height);
        // -loop 1 repeats the image without end; the frame count in ffmpegFilter stops the run.
        const std::string input = "-loop 1 -framerate 30 -i '" + still + "'";
        const RgbaFrames expected =
            vorlenRender(still, width, height, "--set 'Birth Rate=2000' --set Shape=Square");
        // Both checks come before any comparison: the last frame must exist before anyOpaque reads
        // it, and blank references would match a plug-in that draws nothing.
        ASSERT_EQ(expected.frameCount(), static_cast<size_t>(kFrames));
        ASSERT_TRUE(anyOpaque(expected, kFrames - 1));

        // ffmpeg assigns the values between '|' by position. The second one, y or n, chooses
        // particles alone or particles over the input.
        const RgbaFrames alone = ffmpegFilter(
            input, width, height, std::string("0|y|") + kDefaultCap + "|Birth Rate=2000;Shape=Square");
        EXPECT_LE(largestDifference(alone, expected), 1);

        const RgbaFrames over = ffmpegFilter(
            input, width, height, std::string("0|n|") + kDefaultCap + "|Birth Rate=2000;Shape=Square");
        // The still is read as one frame, which composited repeats under all ten.
        EXPECT_LE(
            largestDifference(over, composited(expected, readFrames("-i '" + still + "'", width, height))),
            1);
    }
}

// Birth slices read the emitter as it was at each particle's birth: the plug-in must keep
// the past frames it was handed.
TEST_F(Frei0rHosts, FfmpegMovingEmitterMatchesVorlenRenderOfTheSequence) {
    // The white square moves 8 pixels a frame, from x = 10 to x = 98 in frame 11, and stays inside
    // the 160-pixel width. The clip lasts 0.4 s, less than the 1 s life set below, so late frames
    // depend on earlier emitter positions.
    const int frames = 12;
    const std::string pattern = folder + "/moving.%04d.png";
    ASSERT_EQ(runCommand("ffmpeg -nostdin -v error -y -f lavfi -i "
                         "'color=c=black:s=160x120:r=30[bg];color=c=white:s=30x30:r=30[fg];"
                         "[bg][fg]overlay=x=10+n*8:y=40:shortest=1,format=rgba' -frames:v " +
                         std::to_string(frames) + " -start_number 0 '" + pattern + "'"),
              0);
    const RgbaFrames expected = vorlenRender(folder + "/moving.####.png", 160, 120,
                                             "--set 'Birth Rate=1500' --set 'Life (sec)=1'", frames);
    ASSERT_TRUE(anyOpaque(expected, frames - 1));
    // Without -framerate ffmpeg would read an image sequence at 25 frames a second, and the times
    // would no longer fit.
    const RgbaFrames filtered =
        ffmpegFilter("-framerate 30 -start_number 0 -i '" + pattern + "'", 160, 120,
                     std::string("0|y|") + kDefaultCap + "|Birth Rate=1500;Life (sec)=1", frames);
    EXPECT_LE(largestDifference(filtered, expected), 1);
}

// Two clips through filters of one size and Settings in one process (two tracks with one preset)
// each get their own frames: each output is that clip filtered alone. At 160 pixels wide ffmpeg
// hands over no usable time, at 320 it does.
TEST_F(Frei0rHosts, TwoClipsWithTheSameSettingsKeepTheirOwnFrames) {
    const int frames = 8;
    for (const auto& [width, height] : {std::pair{320, 180}, std::pair{160, 90}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        const std::string params =
            std::string("0|n|") + kDefaultCap + "|Birth Rate=3000;Particles Only=1;Color Mode=From Emitter";
        auto clip = [&](const char* source) {
            return std::string("-f lavfi -i '") + source + "=s=" + size + ":r=25,format=rgba'";
        };
        const RgbaFrames alone = ffmpegFilter(clip("testsrc2"), width, height, params, frames);
        ASSERT_TRUE(anyOpaque(alone, frames - 1));

        std::string errors;
        const std::string filter = "frei0r=filter_name=vorlen:filter_params='" + params + "'";
        const std::string first = folder + "/first.rgba", second = folder + "/second.rgba";
        ASSERT_EQ(runCommand(environment + "ffmpeg -nostdin -v error -y " + clip("testsrc2") + " " +
                                 clip("mandelbrot") + " -filter_complex \"[0:v]" + filter + "[a];[1:v]" +
                                 filter + "[b]\" -map '[a]' -frames:v " + std::to_string(frames) +
                                 " -f rawvideo -pix_fmt rgba '" + first + "' -map '[b]' -frames:v " +
                                 std::to_string(frames) + " -f rawvideo -pix_fmt rgba '" + second + "'",
                             &errors),
                  0)
            << errors;
        const RgbaFrames together =
            readFrames("-f rawvideo -pix_fmt rgba -s " + size + " -i '" + first + "'", width, height);
        EXPECT_EQ(largestDifference(together, alone), 0);
    }
}

// MLT reads '=' and ';' in a property as keyframes, so settings come as a scene file. The consumer
// runs synchronously (real_time=0): its default may drop frames when the machine is busy.
TEST_F(Frei0rHosts, MeltStillMatchesVorlenRender) {
    const std::string still = makeSquare(160, 120);
    const std::string scene = folder + "/settings.json";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before melt starts.
    std::ofstream(scene) << R"({ "comp": { "width": 160, "height": 120, "fps": 30, "duration": 1 },
        "layers": [ { "name": "Square", "source": "square.png" } ],
        "effect": { "params": { "Birth Rate": 2000, "Shape": "Triangle", "Color Mode": "From Emitter" } } })";
    // Fixes melt's output to the reference's size and rate; 4:3 for 160x120 means square pixels.
    std::ofstream(folder + "/profile") << "description=160x120 30 fps\nframe_rate_num=30\nframe_rate_den=1\n"
                                          "width=160\nheight=120\nprogressive=1\nsample_aspect_num=1\n"
                                          "sample_aspect_den=1\ndisplay_aspect_num=4\ndisplay_aspect_den=3\n"
                                          "colorspace=709\n";
    // These three settings repeat the scene file's params; change both together.
    const RgbaFrames expected = vorlenRender(
        still, 160, 120, "--set 'Birth Rate=2000' --set Shape=Triangle --set 'Color Mode=From Emitter'");
    for (const bool alone : {true, false}) {
        SCOPED_TRACE(alone ? "particles only" : "composited");
        std::string errors;
        // out is inclusive, so kFrames - 1 gives 10 frames. Both rgba options keep alpha through
        // to the PNGs, and /dev/null keeps melt from reading the terminal for its key controls.
        ASSERT_EQ(
            runCommand(
                environment + "melt -silent -profile '" + folder + "/profile' '" + still +
                    "' out=" + std::to_string(kFrames - 1) + " -filter frei0r.vorlen 'Particles Only=" +
                    (alone ? "1" : "0") + "' 'Settings=" + scene + "' -consumer 'avformat:" + folder +
                    "/melt.%04d.png' vcodec=png pix_fmt=rgba mlt_image_format=rgba real_time=0 </dev/null",
                &errors),
            0)
            << errors;
        // The image writer in ffmpeg's libraries numbers from 1, unlike the vorlen render above,
        // which starts at 0.
        const RgbaFrames filtered = readFrames("-start_number 1 -i '" + folder + "/melt.%04d.png'", 160, 120);
        const RgbaFrames wanted =
            alone ? expected : composited(expected, readFrames("-i '" + still + "'", 160, 120));
        EXPECT_LE(largestDifference(filtered, wanted), 1);
    }
}

// Leaves out the shared environment prefix because the module path must be wrong while FREI0R_PATH
// is still right: the host finds the plug-in, and only the module behind it is absent.
TEST_F(Frei0rHosts, MissingModuleFailsWithOneClearLine) {
    std::string errors;
    const int status =
        runCommand("FREI0R_PATH='" + std::filesystem::path(VORLEN_FREI0R_PLUGIN).parent_path().string() +
                       "' VORLEN_MODULE=/nonexistent/Vorlen.so ffmpeg -nostdin -v error -f lavfi -i "
                       "color=s=64x64 -frames:v 1 -vf frei0r=vorlen -f null -",
                   &errors);
    EXPECT_NE(status, 0);
    // Searched for within stderr, since ffmpeg adds messages of its own when a filter fails to
    // start.
    EXPECT_NE(errors.find("vorlen (frei0r): effect module not found: /nonexistent/Vorlen.so"),
              std::string::npos)
        << errors;
}

// "Sprite" in Settings: every particle is the image, in its own colours.
TEST_F(Frei0rHosts, FfmpegDrawsAGreenSpritesParticlesGreen) {
    ASSERT_EQ(runCommand("ffmpeg -nostdin -v error -y -f lavfi -i 'color=c=0x00FF00:s=12x12,format=rgba' "
                         "-frames:v 1 '" +
                         folder + "/green.png'"),
              0);
    const std::string input = "-loop 1 -framerate 30 -i '" + makeSquare(160, 120) + "'";
    const auto drawn = [&](const std::string& settings) {
        const RgbaFrames frames =
            ffmpegFilter(input, 160, 120, std::string("0|y|") + kDefaultCap + "|" + settings, 8);
        std::pair<int, int> pixelsAndGreen{0, 0};
        const uint8_t* p = frames.frame(frames.frameCount() - 1);
        for (int i = 0; i < 160 * 120; ++i, p += 4) {
            if (p[3] == 0) continue;
            ++pixelsAndGreen.first;
            pixelsAndGreen.second += p[1] > p[0] + 40 && p[1] > p[2] + 40;
        }
        return pixelsAndGreen;
    };
    const auto [plain, plainGreen] = drawn("Birth Rate=2000");
    const auto [sprites, green] = drawn("Sprite=" + folder + "/green.png;Birth Rate=2000");
    ASSERT_GT(plain, 500);
    EXPECT_EQ(plainGreen, 0);
    ASSERT_GT(sprites, 500);
    EXPECT_EQ(green, sprites);
}

}  // namespace
}  // namespace vorlen::test
