// Video files in and out of `vorlen render`: clips made with ffmpeg, rendered into each container,
// and checked with ffprobe and ffmpeg as an editor or a stream would read them.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "cli_fixture.h"
#include "scene/input_error.h"
#include "scene/video_input.h"

extern char** environ;

namespace vorlen::cli::test {
namespace {

const std::vector<std::string> kLook = {"--set", "Birth Rate=2500", "--set", "Particle/Size=6"};

// A frame's pixels as bytes, whichever form holds them.
std::string pixelBytes(const host::StillPixels& still) {
    if (still.form == host::StillPixels::Form::Levels8)
        return std::string(still.levels.begin(), still.levels.end());
    const auto* bytes = reinterpret_cast<const char*>(still.floats.pixels.data());
    return std::string(bytes, bytes + still.floats.pixels.size() * sizeof(host::Rgba));
}

class CliVideo : public CliTest {
  protected:
    // Runs a shell command in the scratch folder; its standard output.
    std::string shell(const std::string& command) const {
        const std::string full =
            "cd " + quoted(dir.string()) + " && " + command + " > shell.txt 2>shell_err.txt";
        EXPECT_EQ(std::system(full.c_str()), 0) << command << "\n" << readText(path("shell_err.txt"));
        return readText(path("shell.txt"));
    }
    // A 2 s lossless RGBA clip at 30 fps (60 frames), half transparent at the left, with a tone.
    void makeRgbaClip(const std::string& name) const {
        shell(
            "ffmpeg -y -v error -f lavfi -i 'testsrc2=size=96x64:rate=30:duration=2,format=rgba,"
            "geq=r=r(X\\,Y):g=g(X\\,Y):b=b(X\\,Y):a=if(lt(X\\,32)\\,96\\,255)' "
            "-f lavfi -i 'sine=frequency=440:duration=2' -c:v ffv1 -pix_fmt bgra -c:a pcm_s16le " +
            name);
    }
    // ffprobe's key=value lines for the streams of a file, with the frames counted.
    std::map<std::string, std::string> probe(const std::string& name, const std::string& stream) const {
        const std::string text = shell("ffprobe -v error -count_frames -select_streams " + stream +
                                       " -show_entries stream=codec_name,pix_fmt,nb_read_frames,r_frame_rate,"
                                       "color_space,color_range:stream_tags=alpha_mode -of default=nw=1 " +
                                       name);
        std::map<std::string, std::string> values;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            if (const size_t eq = line.find('='); eq != std::string::npos) {
                std::string key = line.substr(0, eq);
                for (char& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                values[key] = line.substr(eq + 1);
            }
        return values;
    }
    // A file's frames as 8-bit RGBA bytes, decoded by ffmpeg (`decoder`: "-c:v libvpx-vp9" for VP9 alpha).
    std::string rgbaBytes(const std::string& name, const std::string& decoder = "") const {
        shell("ffmpeg -y -v error " + decoder + " -i " + name + " -f rawvideo -pix_fmt rgba raw.rgba");
        return readText(path("raw.rgba"));
    }
};

TEST_F(CliVideo, ALosslessClipRendersToMkvFrameForFrameAsThePngRouteDoesWithItsRateAndAudio) {
    makeRgbaClip("clip.mkv");
    std::vector<std::string> video = {"render", path("clip.mkv"), "-o", path("out.mkv"), "-j", "3", "-q"};
    video.insert(video.end(), kLook.begin(), kLook.end());
    const RunResult r = run(video);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The PNG route: the clip's frames as files, rendered as a sequence.
    shell("ffmpeg -y -v error -i clip.mkv -start_number 0 -pix_fmt rgba in.%04d.png");
    std::vector<std::string> pngs = {"render", path("in.####.png"), "-o", path("png/out.####.png"), "-q"};
    pngs.insert(pngs.end(), kLook.begin(), kLook.end());
    ASSERT_EQ(run(pngs).exitCode, 0);
    shell("ffmpeg -y -v error -start_number 0 -i png/out.%04d.png -f rawvideo -pix_fmt rgba png.rgba");
    const std::string expected = readText(path("png.rgba"));
    const std::string got = rgbaBytes("out.mkv");
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the .mkv frames differ from the PNG route's";
    EXPECT_NE(expected.find_first_not_of('\0'), std::string::npos) << "no particles were drawn";

    // A scene file's video layer is the same layer, its audio copied as well.
    writeFile("scene.json", R"({"comp": {"width": 96, "height": 64, "fps": 30, "duration": 2},
                               "layers": [{"name": "clip", "source": "clip.mkv"}],
                               "effect": {"params": {"Birth Rate": 2500, "Particle/Size": 6}}})");
    ASSERT_EQ(run({"render", path("scene.json"), "-o", path("scene.mkv"), "-q"}).exitCode, 0);
    EXPECT_TRUE(rgbaBytes("scene.mkv") == expected) << "the scene's video layer differs";
    EXPECT_EQ(probe("scene.mkv", "a").at("codec_name"), "pcm_s16le");

    const auto v = probe("out.mkv", "v");
    EXPECT_EQ(v.at("codec_name"), "ffv1");
    EXPECT_EQ(v.at("pix_fmt"), "bgra");
    EXPECT_EQ(v.at("nb_read_frames"), "60");
    EXPECT_EQ(v.at("r_frame_rate"), "30/1");
    const auto a = probe("out.mkv", "a");
    EXPECT_EQ(a.at("codec_name"), "pcm_s16le");
    // The tone is copied whole: the same samples as the input's.
    shell(
        "ffmpeg -y -v error -i clip.mkv -map 0:a -f s16le in.pcm && ffmpeg -y -v error -i out.mkv -map 0:a "
        "-f s16le out.pcm");
    EXPECT_TRUE(readText(path("in.pcm")) == readText(path("out.pcm")));
}

TEST_F(CliVideo, EachContainerCarriesItsCodecAlphaAndTaggedColour) {
    makeRgbaClip("clip.mkv");
    struct Case {
        const char* file;
        const char* codec;
        const char* pixFmtStart;
        bool alpha;
        const char* decoder;  // how ffmpeg is told to decode the alpha
    };
    const Case cases[] = {
        {"out.mov", "prores", "yuva444p", true, ""},
        {"out.webm", "vp9", "yuv", true, "-c:v libvpx-vp9"},
        {"out.mp4", "h264", "yuv420p", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> args = {"render", path("clip.mkv"), "-o", path(c.file), "-q"};
        args.insert(args.end(), kLook.begin(), kLook.end());
        const RunResult r = run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto v = probe(c.file, "v");
        EXPECT_EQ(v.at("codec_name"), c.codec);
        EXPECT_EQ(v.at("pix_fmt").rfind(c.pixFmtStart, 0), 0u) << v.at("pix_fmt");
        EXPECT_EQ(v.at("nb_read_frames"), "60");
        EXPECT_EQ(v.at("r_frame_rate"), "30/1");
        EXPECT_EQ(v.at("color_space"), "bt709");
        EXPECT_EQ(v.at("color_range"), "tv");
        if (std::string(c.codec) == "vp9") {
            EXPECT_EQ(v.at("tag:alpha_mode"), "1");
        }
        // Alpha survives: transparent pixels around the particles, opaque ones on them.
        const std::string bytes = rgbaBytes(c.file, c.decoder);
        int clear = 0, solid = 0;
        for (size_t i = 3; i < bytes.size(); i += 4) {
            clear += static_cast<uint8_t>(bytes[i]) == 0;
            solid += static_cast<uint8_t>(bytes[i]) == 255;
        }
        if (c.alpha) {
            EXPECT_GT(clear, 0);
            // Read back as an input, the alpha is there too (VP9's through libvpx).
            const std::shared_ptr<scene::VideoReader> reader = scene::openVideo(path(c.file));
            EXPECT_TRUE(scene::videoInfo(*reader).alpha);
            const host::Image frame = host::expandStill(scene::readVideoFrame(*reader, 30));
            EXPECT_GT(std::count_if(frame.pixels.begin(), frame.pixels.end(),
                                    [](const host::Rgba& p) { return p.a < 0.02f; }),
                      0);
        } else {
            EXPECT_EQ(clear, 0);
        }
        EXPECT_GT(solid, 0);
    }
    // From an image, with no audio to speak of, the encoders say nothing at all.
    writeImage(path("in.png"), emitterImage(), 8);
    for (const char* file : {"still.webm", "still.mp4"}) {
        const RunResult r = run({"render", path("in.png"), "--frames", "0-4", "-o", path(file), "-q"});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "") << file;
    }
    // ProRes keeps the PCM tone; WebM and MP4 do not take PCM and say so.
    EXPECT_EQ(probe("out.mov", "a").at("codec_name"), "pcm_s16le");
    std::vector<std::string> args = {"render", path("clip.mkv"), "-o", path("again.webm"), "-q"};
    const RunResult r = run(args);
    EXPECT_NE(r.err.find("vorlen: warning: pcm_s16le audio does not go in a webm file"), std::string::npos)
        << r.err;
}

TEST_F(CliVideo, AFrameIsTheSameReachedInOrderOrBySeek) {
    // H.264 with B-frames and a keyframe every 12 frames, and intra-only ProRes.
    shell(
        "ffmpeg -y -v error -f lavfi -i testsrc2=size=96x64:rate=25:duration=2 -c:v libx264 -g 12 -bf 3 "
        "-pix_fmt yuv420p long_gop.mp4");
    shell("ffmpeg -y -v error -f lavfi -i testsrc2=size=96x64:rate=25:duration=2 -c:v prores_ks intra.mov");
    for (const char* name : {"long_gop.mp4", "intra.mov"}) {
        SCOPED_TRACE(name);
        const std::shared_ptr<scene::VideoReader> reader = scene::openVideo(path(name));
        const scene::VideoInfo& info = scene::videoInfo(*reader);
        ASSERT_EQ(info.frames, 50);
        EXPECT_EQ(info.rateNum, 25);
        EXPECT_EQ(info.rateDen, 1);
        std::vector<std::string> inOrder;
        for (int64_t i = 0; i < info.frames; ++i)
            inOrder.push_back(pixelBytes(scene::readVideoFrame(*reader, i)));
        for (int64_t i = 1; i < info.frames; ++i)
            ASSERT_NE(inOrder[i], inOrder[i - 1]) << "frames " << i - 1 << " and " << i << " are alike";
        // Backwards, and scattered from a fresh reader: each seek lands on its own frame.
        for (int64_t i = info.frames; i-- > 0;)
            ASSERT_EQ(pixelBytes(scene::readVideoFrame(*reader, i)), inOrder[i]) << "frame " << i;
        const std::shared_ptr<scene::VideoReader> fresh = scene::openVideo(path(name));
        for (int64_t i : {37, 5, 49, 12, 11, 24, 0, 36})
            ASSERT_EQ(pixelBytes(scene::readVideoFrame(*fresh, i)), inOrder[i]) << "frame " << i;
    }
}

// Frames show at their own timestamps: a variable-rate file keeps its timing (a frame holds until
// the next one's time), a constant-rate one maps frame for frame even with timestamps rounded to a
// millisecond time base.
TEST_F(CliVideo, FramesShowAtTheirTimestampsAtAnyFrameRate) {
    // Source frames at 0, 0.04, 0.08, 0.36, 0.72 and 1.08 s (each third frame's time tripled, the
    // frames whose times then run backwards dropped).
    shell(
        "ffmpeg -y -v error -f lavfi -i testsrc2=size=96x64:rate=25:duration=0.44 "
        "-vf \"setpts='if(eq(mod(N,3),0),PTS*3,PTS)'\" -fps_mode vfr -c:v ffv1 vfr.mkv");
    shell("ffmpeg -y -v error -f lavfi -i testsrc2=size=96x64:rate=30000/1001:duration=2 -c:v ffv1 ntsc.mkv");
    struct Case {
        const char* name;
        int64_t spanFrames;
        std::vector<std::pair<int64_t, int64_t>> shown;  // frame at the rate, source frame on show
    };
    const Case cases[] = {
        {"vfr.mkv",
         28,
         {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {8, 2}, {9, 3}, {17, 3}, {18, 4}, {27, 5}, {500, 5}}},
        {"ntsc.mkv", 60, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {29, 29}, {30, 30}, {59, 59}, {60, 59}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<scene::VideoReader> reader = scene::openVideo(path(c.name));
        EXPECT_EQ(scene::videoInfo(*reader).spanFrames, c.spanFrames);
        for (const auto& [n, source] : c.shown) EXPECT_EQ(scene::videoFrameShownAt(*reader, n), source) << n;
    }
}

TEST_F(CliVideo, YuvIsReadByItsMatrixAndRangeAndWrittenAsBt709Limited) {
    // R 60, G 120, B 200: the matrices and ranges put it apart by several levels.
    struct Case {
        const char* name;
        const char* encode;  // ffmpeg's conversion and tags
    };
    const Case cases[] = {
        {"bt709_tv.mp4",
         "scale=out_color_matrix=bt709:out_range=tv,format=yuv444p -colorspace bt709 -color_range tv"},
        {"bt601_tv.mp4",
         "scale=out_color_matrix=bt601:out_range=tv,format=yuv444p -colorspace smpte170m -color_range tv"},
        {"bt709_pc.mp4",
         "scale=out_color_matrix=bt709:out_range=pc,format=yuv444p -colorspace bt709 -color_range pc"},
        {"untagged_hd.mp4", "scale=out_color_matrix=bt709:out_range=tv,format=yuv444p"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string size = std::string(c.name).find("hd") != std::string::npos ? "1280x720" : "64x48";
        shell("ffmpeg -y -v error -f lavfi -i color=c=0x3C78C8:size=" + size +
              ":rate=10:duration=0.3,format=rgb24 -vf " + c.encode + " -c:v libx264 -qp 0 " + c.name);
        const std::shared_ptr<scene::VideoReader> reader = scene::openVideo(path(c.name));
        const host::StillPixels frame = scene::readVideoFrame(*reader, 1);
        ASSERT_EQ(frame.form, host::StillPixels::Form::Levels8);
        const size_t centre = (static_cast<size_t>(frame.height / 2) * frame.width + frame.width / 2) * 4;
        EXPECT_NEAR(frame.levels[centre], 60, 2);
        EXPECT_NEAR(frame.levels[centre + 1], 120, 2);
        EXPECT_NEAR(frame.levels[centre + 2], 200, 2);
        EXPECT_EQ(frame.levels[centre + 3], 255);
    }
    // Written: no particle, so the .mp4 is the layer itself, in BT.709 limited range.
    const RunResult r = run({"render", path("bt601_tv.mp4"), "-o", path("out.mp4"), "--set", "Birth Rate=1",
                             "--set", "Particle/Opacity=0", "-q"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto decoded = [&](const std::string& matrix, const std::string& range) {
        shell("ffmpeg -y -v error -i out.mp4 -frames:v 1 -vf scale=in_color_matrix=" + matrix +
              ":in_range=" + range + ":flags=accurate_rnd+full_chroma_int,format=rgb24 -f rawvideo rgb.raw");
        const std::string rgb = readText(path("rgb.raw"));
        const size_t centre = (24 * 64 + 32) * 3;
        return std::array<int, 3>{static_cast<uint8_t>(rgb[centre]), static_cast<uint8_t>(rgb[centre + 1]),
                                  static_cast<uint8_t>(rgb[centre + 2])};
    };
    const std::array<int, 3> asTagged = decoded("bt709", "tv");
    EXPECT_NEAR(asTagged[0], 60, 3);
    EXPECT_NEAR(asTagged[1], 120, 3);
    EXPECT_NEAR(asTagged[2], 200, 3);
    const std::array<int, 3> as601 = decoded("bt601", "tv");
    const std::array<int, 3> asFull = decoded("bt709", "pc");
    EXPECT_GT(std::abs(as601[0] - 60) + std::abs(as601[1] - 120), 6) << "not told apart from BT.601";
    EXPECT_GT(std::abs(asFull[2] - 200) + std::abs(asFull[1] - 120), 6) << "not told apart from full range";
    const auto v = probe("out.mp4", "v");
    EXPECT_EQ(v.at("color_space"), "bt709");
    EXPECT_EQ(v.at("color_range"), "tv");
}

TEST_F(CliVideo, BadVideoInputsAndOptionsGetOneErrorLine) {
    makeRgbaClip("clip.mkv");
    shell("ffmpeg -y -v error -f lavfi -i testsrc2=size=96x64:rate=30:duration=2 -c:v libx264 whole.mp4");
    shell("head -c $(( $(stat -c %s whole.mp4) / 2 )) whole.mp4 > cut.mp4");
    shell("head -c $(( $(stat -c %s clip.mkv) * 2 / 3 )) clip.mkv > cut.mkv");
    shell("head -c 3000 /dev/urandom > noise.webm; printf 'not a video' > text.mov");
    writeImage(path("odd.png"), host::makeImage(63, 47, {1, 1, 1, 1}), 8);
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const std::string clip = path("clip.mkv");
    const Case cases[] = {
        {{"render", path("cut.mp4"), "-o", path("o.mkv")}, "cut.mp4"},
        {{"render", path("cut.mkv"), "-o", path("o.mkv")}, "truncated"},
        {{"render", path("noise.webm"), "-o", path("o.mkv")}, "noise.webm"},
        {{"render", path("text.mov"), "-o", path("o.mkv")}, "text.mov"},
        {{"render", path("missing.mp4"), "-o", path("o.mkv")}, "no such file"},
        {{"render", clip, "-o", path("o.mkv"), "--chunk", "0/2"}, "--chunk"},
        {{"render", clip, "-o", path("o.mkv"), "--skip-existing"}, "--skip-existing"},
        {{"render", clip, "-o", path("o.####.mkv")}, "frame pattern"},
        {{"render", clip, "-o", path("o.mkv"), "--crf", "20"}, "lossless"},
        {{"render", clip, "-o", path("o.mp4"), "--crf", "70"}, "0 to 51"},
        {{"render", clip, "-o", path("o.png"), "--frames", "3", "--particles-only"}, "--particles-only"},
        {{"render", clip, "-o", path("o.mkv"), "--duration", "3"}, "--duration"},
        {{"render", path("odd.png"), "-o", path("o.mp4")}, "must be even, not 63 x 47"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args.back());
        expectOneError(run(c.args), c.says);
        EXPECT_FALSE(std::filesystem::exists(path("o.mkv")));
        EXPECT_FALSE(std::filesystem::exists(path("o.mp4")));
    }
    // VP9 pads an odd size itself.
    EXPECT_EQ(run({"render", path("odd.png"), "-o", path("odd.webm"), "--frames", "0-2", "-q"}).exitCode, 0);
}

TEST_F(CliVideo, AKilledVideoRenderLeavesNoFileUnderItsName) {
    writeImage(path("in.png"), emitterImage(), 8);
    for (const int signal : {SIGTERM, SIGINT, SIGKILL}) {
        SCOPED_TRACE(signal);
        const std::filesystem::path out = dir / ("sig" + std::to_string(signal));
        std::filesystem::create_directories(out);
        std::vector<std::string> words = {VORLEN_CLI_PATH,
                                          "--module",
                                          vorlen::test::modulePath(),
                                          "render",
                                          path("in.png"),
                                          "-o",
                                          (out / "fx.mov").string(),
                                          "--duration",
                                          "600",
                                          "--frames",
                                          "0-17999",
                                          "--set",
                                          "Birth Rate=3000",
                                          "-q"};
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        // Interrupted once the video's temporary is being written: it holds bytes (a check made
        // before the render may make and remove an empty temporary of its own).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        const auto writing = [&] {
            std::error_code ec;
            for (const auto& entry : std::filesystem::directory_iterator(out, ec))
                if (entry.path().filename().string().find(".tmp-") != std::string::npos &&
                    entry.file_size(ec) > 0 && !ec)
                    return true;
            return false;
        };
        while (std::chrono::steady_clock::now() < deadline && !writing())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(writing());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // frames go into it
        kill(pid, signal);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (signal == SIGKILL) {
            // No program can catch it: its hidden temporary stays, never a file under the final name.
            EXPECT_TRUE(WIFSIGNALED(status));
            EXPECT_FALSE(std::filesystem::exists(out / "fx.mov"));
            continue;
        }
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        EXPECT_TRUE(std::filesystem::is_empty(out)) << "a file was left in " << out;
    }
}

// FFmpeg's libraries come with the media library, opened only for a video or sound file: a run
// naming none loads none of them, and a command without the library says so for a video only.
TEST_F(CliVideo, OnlyVideoAndSoundLoadTheMediaLibrary) {
    writeImage(path("in.png"), emitterImage(), 8);
    makeRgbaClip("clip.mkv");
    const std::vector<std::string> still = {"render", path("in.png"), "-o", path("o.png"), "-q"};
    // The dynamic loader names every file it opens.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, std::vector<std::string>{"presets"}, still}) {
        SCOPED_TRACE(args[0]);
        const RunResult r = run(args, "LD_DEBUG=files ");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err.find("libavcodec"), std::string::npos);
        EXPECT_EQ(r.err.find("vorlen-media"), std::string::npos);
    }
    const RunResult video =
        run({"render", path("clip.mkv"), "-o", path("o.png"), "--frames", "0", "-q"}, "LD_DEBUG=files ");
    EXPECT_EQ(video.exitCode, 0) << video.err;
    EXPECT_NE(video.err.find("vorlen-media"), std::string::npos);

    // The command alone in a folder, its module named: still images render, video and sound fail.
    std::filesystem::create_directories(dir / "alone");
    std::filesystem::copy_file(VORLEN_CLI_PATH, dir / "alone" / "vorlen");
    const auto runAlone = [&](const std::vector<std::string>& args) {
        return runProgram((dir / "alone" / "vorlen").string(), args);
    };
    EXPECT_EQ(runAlone(still).exitCode, 0);
    const std::vector<std::vector<std::string>> needing = {
        {"render", path("clip.mkv"), "-o", path("v.png"), "--frames", "0"},
        {"render", path("in.png"), "-o", path("v.mkv"), "--frames", "0-1"},
        {"render", path("in.png"), "-o", path("v.png"), "--frames", "0", "--audio", path("clip.mkv"),
         "--drive", "Birth Rate=0:10"},
    };
    for (const std::vector<std::string>& args : needing) {
        SCOPED_TRACE(args[1] + " " + args[3]);
        expectOneError(runAlone(args), "cannot load the video and audio library");
        EXPECT_FALSE(std::filesystem::exists(path("v.png")));
        EXPECT_FALSE(std::filesystem::exists(path("v.mkv")));
    }
}

}  // namespace
}  // namespace vorlen::cli::test
