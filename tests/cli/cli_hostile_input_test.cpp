// Input an attacker or an unlucky user hands the command: deep nesting, bytes that are not
// text, links that loop, files that never end, names too long for a file system, time bases
// beyond the host's clock, more jobs than memory. Each must give one plain error line, write
// nothing and leave no folder behind; outputs keep their files whole and together.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "cli_fixture.h"
#include "scene/atomic_output.h"
#include "scene/memory_budget.h"
#include "scene/particle_export.h"
#include "scene/render_session.h"
#include "scene/scene.h"
#include "scene/text.h"

namespace vorlen::cli::test {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// Read by the case loop below to leave out the case that limits address space with ulimit -v.
constexpr bool kAddressSanitized = true;
#else
constexpr bool kAddressSanitized = false;
#endif

// Builds JSON lists inside one another: nested(2, "x") gives [[x]], and with no `inner` the
// innermost list is empty.
std::string nested(size_t depth, const std::string& inner = "") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

// A 64 x 48 scene whose effect layer is a solid and whose emitter is glow.png; `extra` is
// spliced in after "layers".
std::string sceneText(const std::string& extra = "",
                      const std::string& comp = R"("width": 64, "height": 48)") {
    // `comp` replaces the whole body of the "comp" object, so a caller that passes it must give
    // width and height again. An empty `extra` adds no comma, which keeps the JSON valid.
    return R"({ "comp": {)" + comp + R"(}, "layers": [{ "name": "P", "source": { "solid": [0, 0, 0, 0] } },
        { "name": "Glow", "source": "glow.png" }])" +
           (extra.empty() ? "" : ", " + extra) + "}";
}

// The last character is left out whatever it is, so callers check separately that the text ends in
// its one newline. For empty text the end stays where it is, since stepping back from it would
// pass the beginning.
bool hasRawControlBytes(const std::string& text) {
    // Only the line's own newline may be a control character.
    return std::any_of(text.begin(), text.end() - (text.empty() ? 0 : 1), [](char c) {
        // Plain char may be signed; without the cast a byte from 0x80 up would turn negative, pass
        // the < 0x20 test and make valid UTF-8 look like a control character.
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

class CliHostileInput : public CliTest {
  protected:
    void SetUp() override {
        CliTest::SetUp();
        writeImage(path("glow.png"), emitterImage(), 8);
    }
};

TEST_F(CliHostileInput, EachIsOnePlainLineAndLeavesNothingBehind) {
    struct Case {
        const char* name;
        std::string scene;  // written to s.json when not empty
        std::vector<std::string> args;
        const char* message;
        std::string shellPrefix = "";
    };
    const std::string deepParam =
        sceneText(R"("effect": {"params": {"Birth Rate": )" + nested(100000) + "}}");
    const std::string twoKeys =
        sceneText(R"("effect": {"params": {"Birth Rate": {"keys": [[3, 10], [3.0, 20]]}}})");
    const std::string twoCameraKeys =
        sceneText(R"("camera": {"position": [32, 24, -100], "zoom": {"keys": [[0, 80], [0, 90]]}})");
    const std::string longDuration = sceneText(
        "", R"("width": 64, "height": 48, "timeScale": 10000000, "timeStep": 10000000, "duration": 600)");
    const std::string tenMillionTicks = sceneText(
        "", R"("width": 64, "height": 48, "timeScale": 10000000, "timeStep": 10000000, "duration": 100)");
    const std::string escapedName = sceneText(R"("effect": {"layer": "bad\u0000name\u001b[31m"})");
    const std::string emptySource = R"({ "comp": {"width": 64, "height": 48},
        "layers": [{ "name": "P", "source": "" }]})";
    const std::string missingSource = R"({ "comp": {"width": 64, "height": 48},
        "layers": [{ "name": "P", "source": { "solid": [0, 0, 0, 0] } }, { "name": "Ramp", "source": "ramp.png" }]})";
    const std::string loopSource = R"({ "comp": {"width": 64, "height": 48},
        "layers": [{ "name": "P", "source": "loop.png" }]})";
    const std::string made = path("made/deeper/x.####.png");
    const std::string longName = path(std::string(256, 'n') + ".png");

    const Case cases[] = {
        // Nesting deeper than any value needs: the JSON reader and every walk over its tree would recurse.
        {"deep scene", nested(100000), {"render", "@s.json", "-o", made}, "nested more than 64 deep"},
        {"deep unclosed scene", std::string(100000, '{'), {"render", "@s.json", "-o", made}, "bad JSON"},
        {"deep parameter", deepParam, {"render", "@s.json", "-o", made}, "nested more than 64 deep"},
        {"deep --set",
         "",
         {"render", "@glow.png", "-o", made, "--set", "Birth Rate=" + nested(60000)},
         "--set 'Birth Rate': bad JSON: lists and objects nested more than 64 deep"},
        {"deep unclosed --set",
         "",
         {"render", "@glow.png", "-o", made, "--set", "Birth Rate=" + std::string(60000, '[')},
         "expected a number"},
        // Bytes that are not text, and names echoed back.
        {"--set value not UTF-8",
         "",
         {"render", "@glow.png", "-o", made, "--set", "Direction=\xff\xfe"},
         "--set 'Direction=\\xFF\\xFE' is not valid UTF-8 text"},
        {"--set name not UTF-8", "", {"render", "@glow.png", "-o", made, "--set", "Bir\xc0th=3"}, "\\xC0"},
        {"control characters in a name",
         escapedName,
         {"render", "@s.json", "-o", made},
         "bad\\x00name\\x1B[31m"},
        {"escape in an argument", "", {"render", "@glow.png", "-o", "x\x1b[2J.bmpx"}, "x\\x1B[2J.bmpx"},
        // Files that are not what they claim.
        {"link loop as input", "", {"render", "@loop.png", "-o", made}, "Too many levels of symbolic links"},
        {"link loop as scene", "", {"render", "@loop.json", "-o", made}, "Too many levels of symbolic links"},
        {"link loop as layer", loopSource, {"render", "@s.json", "-o", made}, "layers[0] 'P'"},
        {"endless device as scene", "", {"render", "@zero.json", "-o", made}, "is not a regular file"},
        {"pipe as scene", "", {"render", "@fifo.json", "-o", made}, "is not a regular file"},
        {"empty layer source",
         emptySource,
         {"render", "@s.json", "-o", made},
         "layers[0].source is an empty file name"},
        {"missing layer names scene and layer",
         missingSource,
         {"render", "@s.json", "-o", made},
         "s.json: layers[1] 'Ramp': no such file: "},
        // Values no render could honour.
        {"two keys at one frame", twoKeys, {"render", "@s.json", "-o", made}, "two keys at frame 3"},
        {"two camera keys at one frame",
         twoCameraKeys,
         {"render", "@s.json", "-o", made},
         "two keys at frame 0"},
        {"duration past the host's clock",
         longDuration,
         {"render", "@s.json", "-o", made},
         "comp.duration must be above 0 and at most 214 seconds (214 frames at 1 fps, where the host's "
         "32-bit "
         "ticks end"},
        {"frame past the host's clock",
         tenMillionTicks,
         {"render", "@s.json", "-o", made, "--frames", "200,300"},
         "--frames: frame 300 starts at tick 3000000000"},
        {"panel frame past the host's clock",
         tenMillionTicks,
         {"panel", "@s.json", "--param", "48", "-o", "@made/p.png", "--frame", "215"},
         "--frame: frame 215"},
        // Outputs: never over an input, in any command; names a file system takes.
        {"panel over a layer image",
         sceneText(),
         {"panel", "@s.json", "--param", "Color Gradient", "-o", "@glow.png"},
         "would overwrite the input"},
        {"panel over its scene",
         "",
         {"panel", "@scene.png", "--param", "48", "-o", "@scene.png"},
         "would overwrite the input"},
        {"panel over its scene by another path",
         "",
         {"panel", "@scene.png", "--param", "48", "-o", "@made/../scene.png"},
         "would overwrite the input"},
        {"name too long", "", {"render", "@glow.png", "-o", longName}, "is 260 bytes long"},
        {"frame name too long",
         "",
         {"render", "@glow.png", "-o", path(std::string(247, 'n') + ".####.png"), "--frames", "0-1"},
         "is 256 bytes long"},
        // Work refused before it starts, with nothing on stdout.
        {"demo without jobs", "", {"demo", "-j", "0", "-o", "@made"}, "-j must be from 1 to 256"},
        {"more jobs than memory",
         R"({ "comp": {"width": 4000, "height": 3000}, "layers": [{ "name": "P", "source": { "solid": [0, 0, 0, 0] } }]})",
         {"render", "@s.json", "-o", made, "--frames", "0-7", "-j", "8", "--depth", "32"},
         "-j 8 renders 8 frames at once",
         "ulimit -v 3000000; "},
    };
    std::filesystem::create_symlink("loop.png", path("loop.png"));
    std::filesystem::create_symlink("loop.json", path("loop.json"));
    std::filesystem::create_symlink("/dev/zero", path("zero.json"));
    ASSERT_EQ(mkfifo(path("fifo.json").c_str(), 0600), 0);
    writeFile("scene.png", sceneText());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // AddressSanitizer reserves its shadow memory up front, which a limit on address space forbids.
        if (kAddressSanitized && c.shellPrefix.find("ulimit -v") != std::string::npos) continue;
        if (!c.scene.empty()) writeFile("s.json", c.scene);
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(a[0] == '@' ? path(a.substr(1)) : a);
        const RunResult r = run(args, c.shellPrefix);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("vorlen: error: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(hasRawControlBytes(r.err)) << r.err;
        EXPECT_FALSE(std::filesystem::exists(path("made"))) << "a folder made for nothing";
        EXPECT_EQ(readText(path("scene.png")), sceneText());
        EXPECT_EQ(readImage(path("glow.png")).width, 64);
    }
}

TEST_F(CliHostileInput, AModuleInTheCurrentFolderLoadsByItsBareName) {
    std::filesystem::copy_file(vorlen::test::modulePath(), path("Vorlen.so"));
    // run() is no use here, since it adds a --module with its own path and stays in the current
    // folder. The cd comes first so that the bare name, out.txt and err.txt all refer to the
    // scratch folder. The system loader looks up a name without a slash in its library path, not
    // in the current folder.
    const std::string command = "cd " + quoted(dir.string()) + " && " + quoted(VORLEN_CLI_PATH) +
                                " --module Vorlen.so params > out.txt 2> err.txt";
    EXPECT_EQ(std::system(command.c_str()), 0) << readText(path("err.txt"));
    EXPECT_NE(readText(path("out.txt")).find("Birth Rate"), std::string::npos);
}

// A frame's image, particle and draw-list files come from one render, and --skip-existing
// counts a frame as done only when every file it asks for is whole.
TEST_F(CliHostileInput, AFramesFilesAreWholeAndFromOneRender) {
    // Many fast particles at a late frame make the data files big enough to hit the size limit
    // used below.
    const std::vector<std::string> busy = {"--set", "Birth Rate=3000", "--set", "Particle/Speed=20", "-q"};
    struct Case {
        const char* option;
        const char* pattern;
    };
    const Case cases[] = {
        {"--particles", "p.####.csv"}, {"--particles", "p.####.ply"}, {"--draw-list", "d.####.csv"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        // Builds the same command for different frames, so the failing run writes to exactly the
        // files the good run left.
        auto argsFor = [&](const char* frames) {
            std::vector<std::string> args = {"render",   path("glow.png"), "-o",     path("f.####.png"),
                                             "--frames", frames,           c.option, path(c.pattern)};
            args.insert(args.end(), busy.begin(), busy.end());
            return args;
        };
        const std::vector<std::string> args = argsFor("40-41");
        ASSERT_EQ(run(args).exitCode, 0);
        // Puts the frame number in place of the four # signs, which start at index 2: "p.####.csv"
        // becomes "p.0041.csv".
        const std::string data = path(std::string(c.pattern).replace(2, 4, "0041"));
        const std::string image = path("f.0041.png");
        const std::string whole = readText(data), wholeImage = readText(image);
        // A limit of 30 blocks of 512 bytes is 15,360 bytes, so a data file of this size can't be
        // written under it.
        ASSERT_GT(whole.size(), 20000u);
        ASSERT_TRUE(dataFileIsWhole(data));

        // A data file too large for the file-size limit fails the frame: the image stays as it was.
        std::ofstream(image) << "marker";
        const RunResult full = run(argsFor("41"), "ulimit -f 30; ");
        EXPECT_EQ(full.exitCode, 1);
        // The marker survives only if the image is not put in place before its data file has
        // succeeded. Otherwise a new image would stand beside data from an older render.
        EXPECT_EQ(readText(image), "marker");
        EXPECT_EQ(readText(data), whole);

        // A data file cut short, or missing, makes --skip-existing render its frame again.
        for (const bool cut : {true, false}) {
            // Frame 40's picture under frame 41's name is a whole image of the right size, so
            // nothing but the data file can make the program render the frame again. The check on
            // wholeImage below then shows that the image was replaced along with the data.
            std::filesystem::copy_file(path("f.0040.png"), image,
                                       std::filesystem::copy_options::overwrite_existing);
            if (cut)
                std::ofstream(data, std::ios::binary) << whole.substr(0, whole.size() / 2);
            else
                std::filesystem::remove(data);
            EXPECT_FALSE(dataFileIsWhole(data));
            std::vector<std::string> again = args;
            again.push_back("--skip-existing");
            // The summary line checked below is not printed under -q. `busy` puts -q in the list,
            // which this erase relies on: erasing end() is undefined.
            again.erase(std::find(again.begin(), again.end(), "-q"));
            const RunResult r = run(again);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            // Frame 40 is the one skipped; both its files are untouched since the first run.
            EXPECT_NE(r.out.find("skipped 1 already there"), std::string::npos) << r.out;
            EXPECT_EQ(readText(data), whole);
            EXPECT_EQ(readText(image), wholeImage);
        }
    }
    // Covers the failed runs as well: their temporary files must be gone too.
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

// Putting a new file in place of an old one would normally bring the new file's mode with it, so
// the old mode has to be carried over. Under the common umask 022 a fresh file gets 0644, which is
// none of the modes tried here.
TEST_F(CliHostileInput, ReplacingAnOutputKeepsItsMode) {
    writeFile("s.json", sceneText());
    struct Case {
        const char* file;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"f.png", {"render", "@glow.png", "-o", "@f.png", "--frames", "3", "-q"}},
        {"p.csv", {"render", "@glow.png", "-o", "@g.png", "--frames", "3", "--particles", "@p.csv", "-q"}},
        {"panel.png", {"panel", "@s.json", "--param", "48", "-o", "@panel.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(a[0] == '@' ? path(a.substr(1)) : a);
        // This first run creates the file, so that chmod has something to change and the next run
        // something to replace.
        ASSERT_EQ(run(args).exitCode, 0);
        for (const mode_t mode : {0600, 0640, 0664}) {
            ASSERT_EQ(chmod(path(c.file).c_str(), mode), 0);
            ASSERT_EQ(run(args).exitCode, 0);
            struct stat st {};
            ASSERT_EQ(stat(path(c.file).c_str(), &st), 0);
            // st_mode also holds the file type; the mask keeps the permission bits with setuid,
            // setgid and sticky.
            EXPECT_EQ(st.st_mode & 07777, mode);
        }
    }
}

TEST(HostileText, PrintableTextEscapesWhatATerminalWouldObey) {
    // The row with a NUL gives its length, because a string built from a bare literal would stop
    // at that byte. Broken sequences are escaped byte by byte, as in the cut-off check mark at the
    // end, while whole characters beyond ASCII pass unchanged.
    const struct {
        std::string in, out;
        // Validity is separate from being printable: a NUL or an escape byte is valid UTF-8 and is
        // still escaped.
        bool utf8;
    } cases[] = {
        {"plain", "plain", true},
        {"Grün ✓ 🎞", "Grün ✓ 🎞", true},
        {std::string("a\0b", 3), "a\\x00b", true},
        {"\x1b[31mred", "\\x1B[31mred", true},
        {"line\nbreak\ttab\x7f", "line\\x0Abreak\\x09tab\\x7F", true},
        {"\xff\xfe", "\\xFF\\xFE", false},
        {"\xc0\xaf", "\\xC0\\xAF", false},                    // overlong '/'
        {"\xed\xa0\x80", "\\xED\\xA0\\x80", false},           // a surrogate
        {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80", false},  // past U+10FFFF
        {"cut \xe2\x9c", "cut \\xE2\\x9C", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scene::printableText(c.in), c.out) << c.out;
        EXPECT_EQ(scene::isValidUtf8(c.in), c.utf8) << c.out;
    }
}

TEST(HostileText, TemporariesFitInAFileName) {
    // A name of 255 bytes has no room left for a temporary suffix, so the long names must be
    // shortened to make space for it. The extension and the folder have to survive that.
    for (const size_t length : {8u, 100u, 200u, 240u, 250u, 255u}) {
        const std::string name = std::string(length - 4, 'n') + ".png";
        const std::filesystem::path temp = temporaryPathFor("out/" + name);
        SCOPED_TRACE(length);
        EXPECT_LE(temp.filename().string().size(), 255u);
        EXPECT_EQ(temp.extension(), ".png");
        EXPECT_EQ(temp.parent_path(), "out");
    }
}

TEST(HostileText, JobsThatFitInMemory) {
    RenderPlan plan;
    plan.depth = 32;
    const uint64_t each = renderJobBytes(1000, 1000, 32);
    EXPECT_EQ(each, 36'000'000u);  // the frame rendered, the frame written behind it, a quarter more
    const struct {
        int jobs;
        bool chosen;
        uint64_t budget;
        int fit;  // -1: refused
    } cases[] = {
        {4, true, 4 * each, 4},  {5, true, 4 * each, -1}, {5, false, 4 * each, 4},
        {1, false, each / 2, 1}, {1, true, each / 2, -1}, {256, false, 1000 * each, 256},
    };
    for (const auto& c : cases) {
        plan.jobs = c.jobs;
        plan.jobsChosen = c.chosen;
        SCOPED_TRACE(c.jobs);
        if (c.fit < 0) {
            try {
                jobsThatFit(plan, 1000, 1000, c.budget);
                ADD_FAILURE() << "not refused";
            } catch (const InputError& e) {
                EXPECT_EQ(std::string(e.what()).rfind("-j " + std::to_string(c.jobs) + " renders", 0), 0u)
                    << e.what();
            }
        } else {
            EXPECT_EQ(jobsThatFit(plan, 1000, 1000, c.budget), c.fit);
        }
    }
}

}  // namespace
}  // namespace vorlen::cli::test
