// Parameters that follow the music: --audio and --drive (and a scene's "audio"), checked on the
// particles the command writes for each frame.
#include "cli_fixture.h"

namespace vorlen::cli::test {
namespace {

class CliAudio : public CliTest {
  protected:
    void SetUp() override {
        CliTest::SetUp();
        writeImage(path("in.png"), emitterImage(), 8);
    }
    void shell(const std::string& command) const {
        const std::string full =
            "cd " + quoted(dir.string()) + " && " + command + " >/dev/null 2>shell_err.txt";
        EXPECT_EQ(std::system(full.c_str()), 0) << command << "\n" << readText(path("shell_err.txt"));
    }
    // 4 s of silence but for a tone from 2.0 to 2.5 s.
    void makeTone(const std::string& name, int frequency = 440) const {
        shell("ffmpeg -y -v error -f lavfi -i sine=frequency=" + std::to_string(frequency) +
              ":duration=4:sample_rate=48000 -af \"volume=enable='not(between(t,2,2.5))':volume=0\" " + name);
    }
    // Renders `frames` with the drive; each frame's particle count by its number.
    std::map<int, int> particles(const std::vector<std::string>& extra, const std::string& frames,
                                 const std::string& out) const {
        std::vector<std::string> args = {"render",      path("in.png"),
                                         "--duration",  "4",
                                         "--frames",    frames,
                                         "-o",          path(out + "/f.####.png"),
                                         "--particles", path(out + "/p.####.csv"),
                                         "-q"};
        args.insert(args.end(), extra.begin(), extra.end());
        const RunResult r = run(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::map<int, int> counts;
        for (const auto& entry : std::filesystem::directory_iterator(path(out))) {
            const std::string name = entry.path().filename();
            if (name[0] != 'p') continue;
            const std::string text = readText(entry.path());
            counts[std::stoi(name.substr(2, 4))] =
                static_cast<int>(std::count(text.begin(), text.end(), '\n')) - 1;
        }
        return counts;
    }
};

const std::vector<std::string> kDrive = {"--audio", "", "--drive", "Birth Rate=0:4000"};

std::vector<std::string> drive(const std::string& file) {
    std::vector<std::string> args = kDrive;
    args[1] = file;
    return args;
}

TEST_F(CliAudio, AToneDrivesTheBirthRateTheSameInAnyOrderAndFromAVideosTrack) {
    makeTone("tone.wav");
    const std::map<int, int> counts = particles(drive(path("tone.wav")), "0-75x3", "steps");
    // Silence holds "Birth Rate" at its least (1 a second): hardly a particle before the tone.
    for (const auto& [frame, n] : counts) {
        if (frame < 60) {
            EXPECT_LE(n, 3) << "frame " << frame;
        }
    }
    EXPECT_GT(counts.at(63), 300);
    EXPECT_GT(counts.at(66), counts.at(63) / 2);

    // In order with -j, reversed, and alone: the same bytes.
    particles(drive(path("tone.wav")), "58-70", "order");
    particles(drive(path("tone.wav")), "70,68,66,64,62,60,58", "reversed");
    particles(drive(path("tone.wav")), "64", "alone");
    for (const int frame : {58, 60, 62, 64, 66, 68, 70}) {
        const std::string name =
            "/f." + std::string(4 - std::to_string(frame).size(), '0') + std::to_string(frame) + ".png";
        EXPECT_TRUE(readText(path("order" + name)) == readText(path("reversed" + name))) << frame;
        if (frame == 64) {
            EXPECT_TRUE(readText(path("order" + name)) == readText(path("alone" + name)));
        }
    }
    // The same tone as a video's (lossless) audio track, and as a scene file's "audio".
    shell(
        "ffmpeg -y -v error -f lavfi -i color=size=32x32:rate=30:duration=4 -i tone.wav -c:v ffv1 -c:a "
        "pcm_s16le "
        "clip.mkv");
    particles(drive(path("clip.mkv")), "58-70", "video");
    writeFile("scene.json",
              R"({"comp": {"width": 64, "height": 48, "fps": 30, "duration": 4},
                  "layers": [{"name": "in", "source": "in.png"}],
                  "audio": {"file": "tone.wav", "drive": {"Birth Rate": [0, 4000]}}})");
    ASSERT_EQ(run({"render", path("scene.json"), "--frames", "58-70", "-o", path("scene/f.####.png"), "-q"})
                  .exitCode,
              0);
    for (const int frame : {58, 62, 66, 70}) {
        const std::string name =
            "/f." + std::string(4 - std::to_string(frame).size(), '0') + std::to_string(frame) + ".png";
        EXPECT_TRUE(readText(path("order" + name)) == readText(path("video" + name))) << frame;
        EXPECT_TRUE(readText(path("order" + name)) == readText(path("scene" + name))) << frame;
    }
}

TEST_F(CliAudio, TheBandChosenHearsItsOwnPitches) {
    makeTone("high.wav", 16000);
    struct Case {
        const char* band;
        bool hears;
    };
    for (const Case c : {Case{"full", true}, Case{"high", true}, Case{"low", false}, Case{"mid", false}}) {
        SCOPED_TRACE(c.band);
        std::vector<std::string> args = drive(path("high.wav"));
        args.insert(args.end(), {"--band", c.band});
        const int n = particles(args, "63", std::string("band_") + c.band).at(63);
        if (c.hears) {
            EXPECT_GT(n, 300);
        } else {
            EXPECT_LE(n, 3);
        }
    }
}

TEST_F(CliAudio, BadDrivesGetOneErrorLine) {
    makeTone("tone.wav");
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const std::string tone = path("tone.wav");
    const Case cases[] = {
        {{"--audio", tone}, "--drive"},
        {{"--drive", "Birth Rate=0:10"}, "--audio"},
        {{"--audio", tone, "--drive", "Birth Rate=lots:10"}, "not a number"},
        {{"--audio", tone, "--drive", "Birth Rate"}, "NAME=MIN:MAX"},
        {{"--audio", tone, "--drive", "Shape=1:3"}, "not a number the audio can drive"},
        {{"--audio", tone, "--drive", "Nonsense=1:3"}, "Nonsense"},
        {{"--audio", tone, "--drive", "Birth Rate=0:10", "--band", "treble"}, "full, low, mid or high"},
        {{"--audio", tone, "--drive", "Birth Rate=0:10", "--attack", "-1"}, "--attack"},
        {{"--audio", path("in.png"), "--drive", "Birth Rate=0:10"}, "no audio"},
        {{"--audio", path("missing.wav"), "--drive", "Birth Rate=0:10"}, "no such file"},
        {{"--audio", path("empty.wav"), "--drive", "Birth Rate=0:10"}, "cannot read the audio of"},
        {{"--audio", tone, "--drive", "Birth Rate=0:10", "--drive", "birth rate=5:9"}, "driven twice"},
    };
    // The scene file's form is checked as strictly, its file named in the line.
    writeFile("bad.json",
              R"({"comp": {"width": 64, "height": 48}, "layers": [{"name": "in", "source": "in.png"}],
                             "audio": {"file": "tone.wav", "drive": {"Birth Rate": [0]}}})");
    expectOneError(run({"render", path("bad.json"), "-o", path("o.png")}),
                   "bad.json: audio.drive 'Birth Rate' must be [MIN, MAX]");
    writeFile("bad2.json",
              R"({"comp": {"width": 64, "height": 48}, "layers": [{"name": "in", "source": "in.png"}],
                              "audio": {"file": "tone.wav", "drive": {"Birth Rate": [0, 9]}, "volume": 2}})");
    expectOneError(run({"render", path("bad2.json"), "-o", path("o.png")}), "unknown key 'volume' in audio");
    writeFile("twice.json",
              R"({"comp": {"width": 64, "height": 48}, "layers": [{"name": "in", "source": "in.png"}],
                  "audio": {"file": "tone.wav", "drive": {"Birth Rate": [0, 9], "birth rate": [0, 5]}}})");
    expectOneError(run({"render", path("twice.json"), "--frames", "0", "-o", path("o.png")}),
                   "is driven twice");
    writeFile("empty.wav", "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> args = {"render", path("in.png"), "-o", path("o.png")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        expectOneError(run(args), c.says);
        EXPECT_FALSE(std::filesystem::exists(path("o.png")));
    }
}

// A sound hours long, or a timeline of millions of frames past a short sound, costs what the frames
// rendered need: a frame's audio at a time, no value kept per frame once the level has settled.
TEST_F(CliAudio, LongSoundsAndLongTimelinesStayWithinBoundedMemory) {
    if (kAddressSanitized) GTEST_SKIP() << "no address-space limit under a sanitizer";
    makeTone("tone.wav");
    // Two hours of 16-bit silence at 8 kHz: a WAV header and a sparse file of zeros.
    const uint32_t dataBytes = 2u * 3600u * 8000u * 2u;
    std::string header = "RIFF";
    const auto word = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) header.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    word(36 + dataBytes, 4);
    header += "WAVEfmt ";
    word(16, 4), word(1, 2), word(1, 2), word(8000, 4), word(16000, 4), word(2, 2), word(16, 2);
    header += "data";
    word(dataBytes, 4);
    writeFile("hours.wav", header);
    std::filesystem::resize_file(path("hours.wav"), header.size() + dataBytes);
    const std::string scene = R"({"comp": {"width": 64, "height": 48, "fps": 30, "duration": 333000},
        "layers": [{"name": "in", "source": "in.png"}],
        "audio": {"file": "tone.wav", "drive": {"Birth Rate": [0, 4000]}, "release": 10}})";
    writeFile("long.json", scene);
    struct Case {
        const char* what;
        std::vector<std::string> args;
    } const cases[] = {
        {"two hours of sound, three frames",
         {"render", path("in.png"), "--frames", "0-2", "-o", path("a/f.####.png"), "--audio",
          path("hours.wav"), "--drive", "Birth Rate=0:4000"}},
        {"four seconds of sound, a 9,990,000-frame timeline",
         {"render", path("long.json"), "--frames", "0", "-o", path("b/f.####.png")}},
    };
    for (const Case& c : cases) {
        const RunResult r = run(c.args, "ulimit -v 1500000; ");
        EXPECT_EQ(r.exitCode, 0) << c.what << ": " << r.err;
    }
}

}  // namespace
}  // namespace vorlen::cli::test
