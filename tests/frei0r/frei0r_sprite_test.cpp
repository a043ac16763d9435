// The Settings' "Sprite" in a real host: ffmpeg's frei0r filter draws the particles as the image.
#include <filesystem>

#include "frei0r_fixture.h"
#include "support/module_path.h"

namespace vorlen::test {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Counts the drawn pixels of the last frame, and those of them that are green.
struct Drawn {
    int pixels = 0;
    int green = 0;
};

Drawn drawn(const RgbaFrames& frames) {
    Drawn d;
    const uint8_t* p = frames.frame(frames.frameCount() - 1);
    for (int i = 0; i < frames.width * frames.height; ++i, p += 4) {
        if (p[3] == 0) continue;
        ++d.pixels;
        d.green += p[1] > p[0] + 40 && p[1] > p[2] + 40;
    }
    return d;
}

TEST(Frei0rSprite, FfmpegDrawsAGreenSpritesParticlesGreen) {
    if (kSanitized) GTEST_SKIP() << "ffmpeg cannot load a sanitizer build";
    const std::string folder = scratchFolder();
    ASSERT_EQ(
        runCommand(
            "ffmpeg -nostdin -v error -y -f lavfi -i 'color=c=0x00FF00:s=12x12,format=rgba' -frames:v 1 '" +
            folder +
            "/green.png' && ffmpeg -nostdin -v error -y -f lavfi -i "
            "'color=c=black:s=160x120,drawbox=x=40:y=30:w=80:h=60:color=white:t=fill,format=rgba' "
            "-frames:v 1 '" +
            folder + "/square.png'"),
        0);
    const std::string environment = "FREI0R_PATH='" +
                                    std::filesystem::path(VORLEN_FREI0R_PLUGIN).parent_path().string() +
                                    "' VORLEN_MODULE='" + modulePath() + "' ";
    const auto filtered = [&](const std::string& settings) {
        std::string errors;
        EXPECT_EQ(
            runCommand(
                environment + "ffmpeg -nostdin -v error -y -loop 1 -framerate 30 -i '" + folder +
                    "/square.png' -frames:v 8 -vf \"frei0r=filter_name=vorlen:filter_params='0|y|0.0078125|" +
                    settings + "'\" -f rawvideo -pix_fmt rgba '" + folder + "/out.rgba'",
                &errors),
            0)
            << errors;
        EXPECT_EQ(errors.find("Sprite"), std::string::npos) << errors;
        return readFrames("-f rawvideo -pix_fmt rgba -s 160x120 -i '" + folder + "/out.rgba'", 160, 120);
    };
    const Drawn plain = drawn(filtered("Birth Rate=2000"));
    const Drawn sprite = drawn(filtered("Sprite=" + folder + "/green.png;Birth Rate=2000"));
    ASSERT_GT(plain.pixels, 500);
    EXPECT_EQ(plain.green, 0);
    ASSERT_GT(sprite.pixels, 500);
    EXPECT_EQ(sprite.green, sprite.pixels);
}

}  // namespace
}  // namespace vorlen::test
