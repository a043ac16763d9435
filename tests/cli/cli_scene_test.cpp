// Scene files, parameter naming, particle export and every kind of bad input, through
// the vorlen program.
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "cli_fixture.h"
#include "frame_data/records.h"
#include "scene/particle_export.h"

namespace vorlen::cli::test {
namespace {

// Splits as getline does: an empty part between two separators is kept, but one after the last
// separator is dropped. "a,,b" gives three parts and "a,b," two. So the final newline of a CSV
// adds no row, and an empty last cell is missing from its row.
std::vector<std::string> split(const std::string& text, char by) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, by);) parts.push_back(part);
    return parts;
}

class CliScene : public CliTest {
  protected:
    void SetUp() override {
        CliTest::SetUp();
        writeImage(path("glow.png"), emitterImage(), 8);
    }
};

TEST_F(CliScene, KeyframedSceneRendersAsTheSameCompositionBuiltInTheHost) {
    // Spells its parameters in different ways that must all resolve: with and without the group,
    // in lower case, and by number ("44"). Shape is given by its popup text and Color Mode by its
    // number.
    writeFile("scene.json", R"({
      "comment": "two layers: the effect on a solid, emitting from an image",
      "comp": { "width": 80, "height": 60, "fps": 24, "duration": 2 },
      "layers": [
        { "name": "Glow", "source": "glow.png" },
        { "name": "Plate", "source": { "solid": [0.2, 0.4, 1.0] } }
      ],
      "effect": {
        "layer": "Plate",
        "params": {
          "Emitter Layer": "Glow",
          "Birth Rate": { "keys": [[0, 300], [12, 2500]], "interpolation": "hold" },
          "Particle/Size": { "keys": [[0, 2], [20, 6]] },
          "particle/speed": 25,
          "Shape": "square",
          "Color Mode": 3,
          "Color Gradient": { "stops": [[1, 0, 0, 1], [0, 1, 0.5, 0]] },
          "Opacity over Life": { "points": [[0, 1], [1, 0.2]] },
          "Rotation Z": 30,
          "44": false
        }
      },
      "render": { "frames": "6,18" }
    })");
    const RunResult r = run({"render", path("scene.json"), "-o", path("f.##.png"), "-q"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // render.frames takes the place of --frames here, so the run starts at frame 6 and writes no
    // frame 0.
    EXPECT_FALSE(std::filesystem::exists(path("f.00.png")));

    std::string error;
    host::HostPtr h = host::openHost(vorlen::test::modulePath(), {}, &error);
    ASSERT_TRUE(h) << error;
    // Builds the scene again by hand through the host, with parameter numbers and raw records, so
    // that the loader's result is checked against something it had no part in.
    host::Composition& comp = host::composition(*h);
    comp.width = 80;
    comp.height = 60;
    // 24 ticks per second and one tick per frame are the scene's 24 fps; its 2 seconds then make
    // 48 frames.
    comp.timeScale = 24;
    comp.timeStep = 1;
    comp.durationFrames = 48;
    comp.layers = {host::stillLayer(1, "Glow", readImage(path("glow.png"))),
                   host::solidLayer(2, "Plate", 80, 60, {0.2f, 0.4f, 1.0f, 1.0f})};
    comp.effectLayerId = 2;
    // The host names a layer by its id: parameter 2, Emitter Layer, gets 1, the id of Glow.
    host::setValue(*h, 2, 1);
    host::Track rate;
    // Held keys jump without a ramp, and the two frames rendered lie on either side of the second
    // key: frame 6 still has 300 births per second and frame 18 has 2500.
    host::setKey(rate, 0, 300, host::Interp::Hold);
    host::setKey(rate, 12, 2500, host::Interp::Hold);
    host::setTrack(*h, 17, rate);
    host::Track size;
    // Neither side names an interpolation for these keys, so the scene's default has to be the
    // same as the host's.
    host::setKey(size, 0, 2);
    host::setKey(size, 20, 6);
    host::setTrack(*h, 38, size);
    host::setValue(*h, 37, 25);
    // "square" in the scene is popup value 4.
    host::setValue(*h, 41, 4);
    host::setValue(*h, 47, 3);
    // Starts from an all-zero record and fills in what the scene's stops say, so the fields not
    // named here stay 0.
    GradientRecord g{};
    g.kind = 1;
    g.stopCount = 2;
    g.stops[0] = {0, 1, 0.5f, 0};  // stops are kept in order of position
    g.stops[1] = {1, 0, 0, 1};
    g.selectedStop = -1;
    ASSERT_TRUE(host::setArbValue(*h, 48, &g, sizeof g));
    // The two points are (0, 1) and (1, 0.2). pointX[0] isn't set because the zeroed record
    // already holds its 0.
    LifeCurveRecord c{};
    c.kind = 2;
    c.valueRange = 1.0f;  // the parameter's own range
    c.pointCount = 2;
    c.pointX[1] = 1;
    c.pointY[0] = 1;
    c.pointY[1] = 0.2f;
    ASSERT_TRUE(host::setArbValue(*h, 52, &c, sizeof c));
    host::setValue(*h, 57, 30);
    // The scene's "44": false sets a checkbox by its number, which the host stores as 0.
    host::setValue(*h, 44, 0);

    for (int frame : {6, 18}) {
        SCOPED_TRACE(frame);
        const host::RenderResult expected =
            host::render(*h, {.frame = static_cast<double>(frame), .depth = 8});
        ASSERT_EQ(expected.err, 0);
        EXPECT_GT(visiblePixels(expected.image), 20);
        char name[32];
        // Two digits with leading zeros, as "##" in the output name gives: f.06.png and f.18.png.
        std::snprintf(name, sizeof name, "f.%02d.png", frame);
        const host::Image written = readImage(path(name));
        ASSERT_EQ(written.width, 80);
        for (size_t i = 0; i < written.pixels.size(); ++i) {
            const host::Rgba& e = expected.image.pixels[i];
            const host::Rgba& w = written.pixels[i];
            // Exact comparison of floats is right here: both sides hold 8-bit levels turned into
            // floats, so equal levels give equal values.
            ASSERT_TRUE(e.r == w.r && e.g == w.g && e.b == w.b && e.a == w.a) << "pixel " << i;
        }
    }
}

TEST_F(CliScene, ParticleExportHoldsTheRenderedFramesParticles) {
    const std::vector<std::string> busy = {"--set", "Birth Rate=1500",  "--set",    "Particle/Speed=30",
                                           "--set", "Shape=Curve Line", "--frames", "12",
                                           "-q"};
    auto args = [&](std::vector<std::string> a) {
        a.insert(a.end(), busy.begin(), busy.end());
        return a;
    };
    RunResult r = run(args({"render", path("glow.png"), "-o", path("f.png"), "--particles", path("p.csv"),
                            "--draw-list", path("d.csv")}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = run(args({"render", path("glow.png"), "-o", path("g.png"), "--particles", path("p.ply")}));
    ASSERT_EQ(r.exitCode, 0) << r.err;

    host::HostPtr h = hostForImage(readImage(path("glow.png")), "glow");
    host::setValue(*h, 17, 1500);
    host::setValue(*h, 37, 30);
    host::setValue(*h, 41, 6);
    FrameCaptureData captured;
    const VorlenFrameCapture capture = captureInto(captured);
    ASSERT_EQ(host::render(*h, {.frame = 12, .depth = 8, .capture = &capture}).err, 0);
    ASSERT_GT(captured.particles.size(), 20u);

    const std::vector<std::string> rows = split(readText(path("p.csv")), '\n');
    ASSERT_EQ(rows.size(), captured.particles.size() + 1);
    for (size_t i = 0; i < captured.particles.size(); ++i) {
        const std::vector<std::string> cells = split(rows[i + 1], ',');
        ASSERT_EQ(cells.size(), 18u);
        const VorlenCapturedParticle& p = captured.particles[i];
        ASSERT_EQ(std::stoi(cells[0]), p.index);
        const float* fields = &p.x;  // x to velocityZ
        for (int k = 0; k < 15; ++k) {
            ASSERT_EQ(std::strtof(cells[k + 1].c_str(), nullptr), fields[k]) << rows[0];
        }
        ASSERT_EQ(std::strtof(cells[16].c_str(), nullptr), p.birthTime) << rows[0];  // a float's value here
        ASSERT_EQ(std::strtof(cells[17].c_str(), nullptr), p.random) << rows[0];
        if (i > 0) {
            ASSERT_GT(p.index, captured.particles[i - 1].index) << "not in index order";
        }
    }

    const std::vector<std::string> items = split(readText(path("d.csv")), '\n');
    ASSERT_EQ(items.size(), captured.drawItems.size() + 1);
    for (size_t i = 0; i < captured.drawItems.size(); ++i) {
        const std::vector<std::string> cells = split(items[i + 1], ',');
        const DrawItemRecord& d = captured.drawItems[i];
        ASSERT_EQ(std::strtof(cells[0].c_str(), nullptr), d.item.sx);
        ASSERT_EQ(std::strtof(cells[2].c_str(), nullptr), d.item.depth);
        // Curve lines carry their projected trail.
        const size_t points = cells.size() == 19 && !cells[18].empty() ? split(cells[18], ';').size() : 0;
        ASSERT_EQ(points, d.trailXY.size() / 2);
    }

    const std::string ply = readText(path("p.ply"));
    EXPECT_NE(ply.find("element vertex " + std::to_string(captured.particles.size()) + "\n"),
              std::string::npos);
    EXPECT_EQ(ply.substr(ply.find("end_header\n") + 11),
              particlesPly(captured.particles, 12)
                  .substr(particlesPly(captured.particles, 12).find("end_header\n") + 11));
    EXPECT_EQ(readText(path("f.png")), readText(path("g.png")));
}

// One command that must fail. Arguments that start with '@' are turned into paths in the scratch
// folder before the run, and message is a part of the error line, not all of it.
struct BadInput {
    const char* name;
    const char* scene;  // written to bad.json when not null
    std::vector<std::string> args;
    const char* message;
};

TEST_F(CliScene, BadInputIsOneClearLineAndRendersNothing) {
    const std::string good = R"("comp": {"width": 32, "height": 24, "fps": 30, "duration": 1},
                                "layers": [{"name": "L", "source": "glow.png"}])";
    // Puts a fragment behind the valid comp and layers, with a comma only if there is one, so the
    // scene breaks in just the place the row is about.
    auto scene = [&](const std::string& rest) { return "{" + good + (rest.empty() ? "" : "," + rest) + "}"; };
    const std::string unknownParam = scene(R"("effect": {"params": {"Birth Rat": 10}})");
    // 0 is just below the lowest birth rate, 1.
    const std::string outOfRange = scene(R"("effect": {"params": {"Birth Rate": 0}})");
    const std::string ambiguous = scene(R"("effect": {"params": {"Speed": 10}})");
    const std::string badChoice = scene(R"("effect": {"params": {"Shape": "Hexagon"}})");
    const std::string badLayer = scene(R"("effect": {"params": {"Mod Layer": "Nope"}})");
    const std::string badKeys = scene(R"("effect": {"params": {"Gravity": {"keys": [[0]]}}})");
    const std::string badStop =
        scene(R"("effect": {"params": {"Color Gradient": {"stops": [[1.5, 1, 1, 1]]}}})");
    const std::string unknownKey = R"({"comp": {"width": 32, "height": 24, "fsp": 30}, "layers": []})";
    const std::string missingSource =
        R"({"comp": {"width": 32, "height": 24}, "layers": [{"name": "L", "source": "gone.png"}]})";
    const std::string noLayer = scene(R"("effect": {"layer": "M"})");
    // 1e39 is a valid double but lies beyond the largest float, about 3.4e38, and would turn into
    // infinity when stored.
    const std::string hugeColour =
        scene(R"("effect": {"params": {"Color Gradient": {"stops": [[0, 1e39, 1, 1]]}}})");
    const std::string noPoints = scene(R"("effect": {"params": {"Scale over Life": {"points": []}}})");
    const std::string hugeRange =
        scene(R"("effect": {"params": {"Scale over Life": {"points": [[0, 1]], "valueRange": 1e10}}})");
    // Two different JSON keys that mean the same parameter. The JSON itself is fine, so the clash
    // shows only after the names are resolved.
    const std::string namedTwice = scene(R"("effect": {"params": {"17": 10, "Birth Rate": 20}})");
    const std::string bigAngle = scene(R"("effect": {"params": {"Evolution": 40000}})");
    // A valid scene. It is used for the row that fails because its output would replace the
    // scene's own layer image.
    const std::string scene2 = "{" + good + "}";
    const std::string longText =
        R"({"comp": {"width": 32, "height": 24}, "layers": [{"name": "L", "source": "glow.png"},
            {"name": "Title", "source": {"kind": "text", "text": ")" +
        std::string(201, 'x') + R"("}}]})";

    // The rows point into the strings above through c_str(), so those strings have to live and
    // stay unchanged until the loop is done. Rows without a scene leave bad.json as an earlier row
    // wrote it and don't use it.
    const BadInput cases[] = {
        {"missing image", nullptr, {"render", "nowhere.png", "-o", "x.png"}, "no such file: nowhere.png"},
        {"missing scene", nullptr, {"render", "nowhere.json", "-o", "x.png"}, "no such file: nowhere.json"},
        {"bad json",
         "{\"comp\": {\"width\": 32,,}}",
         {"render", "@bad.json", "-o", "x.####.png"},
         "bad JSON"},
        {"unknown key",
         unknownKey.c_str(),
         {"render", "@bad.json", "-o", "x.####.png"},
         "unknown key 'fsp' in comp"},
        {"long built-in text",
         longText.c_str(),
         {"render", "@bad.json", "-o", "x.####.png"},
         "bad.json: layers[1] 'Title': source.text has 201 characters; at most 200"},
        {"missing layer file",
         missingSource.c_str(),
         {"render", "@bad.json", "-o", "x.####.png"},
         "no such file"},
        {"unknown parameter",
         unknownParam.c_str(),
         {"render", "@bad.json", "-o", "x.####.png"},
         "unknown parameter 'Birth Rat'"},
        {"out of range",
         outOfRange.c_str(),
         {"render", "@bad.json", "-o", "x.####.png"},
         "'Birth Rate': 0 is out of range 1 to 9999"},
        {"ambiguous",
         ambiguous.c_str(),
         {"render", "@bad.json", "-o", "x.####.png"},
         "'Speed' is ambiguous: use 'Modifiers/Speed', 'Particle/Speed' or 'Turbulence/Speed'"},
        {"bad choice",
         badChoice.c_str(),
         {"render", "@bad.json", "-o", "x.####.png"},
         "\"Hexagon\" is not one of Circle"},
        {"unknown layer",
         badLayer.c_str(),
         {"render", "@bad.json", "-o", "x.####.png"},
         "no layer named \"Nope\""},
        {"effect layer", noLayer.c_str(), {"render", "@bad.json", "-o", "x.####.png"}, "no layer named 'M'"},
        {"bad keys",
         badKeys.c_str(),
         {"render", "@bad.json", "-o", "x.####.png"},
         "each key must be [frame, value]"},
        {"bad stop",
         badStop.c_str(),
         {"render", "@bad.json", "-o", "x.####.png"},
         "stop position 1.5 is out of range"},
        {"set out of range",
         nullptr,
         {"render", "@glow.png", "-o", "x.png", "--set", "Threshold=101"},
         "--set: 'Threshold': 101 is out of range 0 to 100"},
        {"set unknown",
         nullptr,
         {"render", "@glow.png", "-o", "x.png", "--set", "Glitter=1"},
         "--set: unknown parameter 'Glitter'"},
        {"set malformed", nullptr, {"render", "@glow.png", "-o", "x.png", "--set", "Gravity"}, "NAME=VALUE"},
        {"bad frame range",
         nullptr,
         {"render", "@glow.png", "-o", "x.####.png", "--frames", "5-2"},
         "bad frame range '5-2': end comes before start"},
        {"frames without pattern",
         nullptr,
         {"render", "@glow.png", "-o", "x.png", "--frames", "1-3"},
         "add a frame pattern"},
        {"unknown format", nullptr, {"render", "@glow.png", "-o", "x.bmpx"}, "unknown image format"},
        {"bad depth",
         nullptr,
         {"render", "@glow.png", "-o", "x.png", "--depth", "12"},
         "--depth must be 8, 16 or 32"},
        {"bad particles",
         nullptr,
         {"render", "@glow.png", "-o", "x.png", "--particles", "p.txt"},
         "must end in .csv or .ply"},
        {"no output", nullptr, {"render", "@glow.png"}, "no output"},
        // Values that would render garbage name the key and its valid range.
        {"float overflow",
         hugeColour.c_str(),
         {"render", "@bad.json", "-o", "x.####.png"},
         "'Color Gradient': 1e+39 is beyond the single-precision range"},
        {"curve without points",
         noPoints.c_str(),
         {"render", "@bad.json", "-o", "x.####.png"},
         "'Scale over Life': needs 1 to 16 points"},
        {"value range",
         hugeRange.c_str(),
         {"render", "@bad.json", "-o", "x.####.png"},
         "is out of range 0.001 to 1000000"},
        {"named twice",
         namedTwice.c_str(),
         {"render", "@bad.json", "-o", "x.####.png"},
         "'17' and 'Birth Rate' both set parameter 17 (Birth Rate)"},
        {"angle",
         bigAngle.c_str(),
         {"render", "@bad.json", "-o", "x.####.png"},
         "40000 degrees is out of range -32767 to 32767"},
        // Option parsing: the library's own errors, reworded to one line.
        {"depth not a number", nullptr, {"render", "@glow.png", "-o", "x.png", "--depth", "abc"}, "--depth"},
        {"fractional downsample",
         nullptr,
         {"render", "@glow.png", "-o", "x.png", "--downsample", "1.5"},
         "--downsample"},
        {"jobs not a number", nullptr, {"render", "@glow.png", "-o", "x.png", "-j", "abc"}, "--jobs"},
        {"no threads",
         nullptr,
         {"render", "@glow.png", "-o", "x.png", "--threads", "0"},
         "--threads must be from 1 to 256"},
        {"unknown option", nullptr, {"render", "@glow.png", "-o", "x.png", "--bogus"}, "--bogus"},
        {"unknown command", nullptr, {"rander", "@glow.png"}, "rander"},
        {"missing input", nullptr, {"render", "-o", "x.png"}, "render needs an input"},
        {"folder as input", nullptr, {"render", "@", "-o", "x.png"}, "is a folder"},
        {"folder as scene", nullptr, {"render", "@d.json", "-o", "x.png"}, "is a folder, not a scene file"},
        // Outputs: never over an input or each other, and only where files can be written.
        {"output over input",
         nullptr,
         {"render", "@glow.png", "-o", "@glow.png"},
         "would overwrite the input"},
        {"output over scene layer",
         scene2.c_str(),
         {"render", "@bad.json", "-o", "@glow.png", "--frames", "0"},
         "would overwrite the input"},
        {"particles and draw list",
         nullptr,
         {"render", "@glow.png", "-o", "x.png", "--particles", "p.csv", "--draw-list", "p.csv"},
         "--draw-list and --particles both write p.csv"},
        {"particles and draw list patterns",
         nullptr,
         {"render", "@glow.png", "-o", "x.####.png", "--frames", "3-5", "--particles", "p.####.csv",
          "--draw-list", "p.%04d.csv"},
         "--draw-list and --particles both write p.0003.csv"},

        {"pattern in folder",
         nullptr,
         {"render", "@glow.png", "-o", "o/####/x.png", "--frames", "1-2"},
         "must be in the file name, not in a folder name"},
        {"folder is a file", nullptr, {"render", "@glow.png", "-o", "@glow.png/x.png"}, "is not a folder"},
        {"folder at the root",
         nullptr,
         {"render", "@glow.png", "-o", "/vorlen-no-such-folder/x.png"},
         "not created at the root"},
        // The panel's scripted input.
        {"pick nan",
         nullptr,
         {"panel", "--param", "48", "-o", "x.png", "--pick", "nan,0,0"},
         "bad --pick 'nan,0,0'"},
        {"pick out of range",
         nullptr,
         {"panel", "--param", "48", "-o", "x.png", "--pick", "2,0,0"},
         "each channel must be from 0 to 1"},
        {"click inf",
         nullptr,
         {"panel", "--param", "48", "-o", "x.png", "--click", "inf,3"},
         "bad --click 'inf,3'"},
        {"drag huge",
         nullptr,
         {"panel", "--param", "48", "-o", "x.png", "--click", "1,1", "--drag", "1e12,3"},
         "X and Y must lie within -10000 to 10000"},
        {"frame huge",
         nullptr,
         {"panel", "--param", "48", "-o", "x.png", "--frame", "1e300"},
         "--frame must be from 0 to 10000000"},
    };
    // A folder with a scene's extension, for the row that passes a folder where a scene is
    // expected.
    std::filesystem::create_directories(path("d.json"));
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.scene) writeFile("bad.json", c.scene);
        std::vector<std::string> args;
        // "@glow.png" becomes the file in the scratch folder, and "@" alone becomes the folder
        // itself, which the row "folder as input" relies on. Names without the sign, such as
        // nowhere.png, are passed on as they are.
        for (const std::string& a : c.args) args.push_back(a[0] == '@' ? path(a.substr(1)) : a);
        const RunResult r = run(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        // A prefix test: rfind at position 0 matches only at the start, so nothing may be printed
        // before the error.
        EXPECT_EQ(r.err.rfind("vorlen: error: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // Outputs without '@' are relative to the folder the program runs in, so both places are
        // searched. x.0000.png is the first frame that the pattern x.####.png would give.
        for (const char* out : {"x.png", "x.0000.png"}) {
            EXPECT_FALSE(std::filesystem::exists(out) || std::filesystem::exists(path(out))) << out;
        }
    }
}

TEST_F(CliScene, SelfNamesTheEffectsLayerAndUpperCaseJsonIsAScene) {
    writeFile("SCENE.JSON", R"({ "comp": { "width": 64, "height": 48 },
      "layers": [{ "name": "Glow", "source": "glow.png" }],
      "effect": { "params": { "Birth Rate": 2000, "Particle/Speed": 20 } } })");
    // The scene has no render section, so the frame is chosen here.
    const RunResult plain =
        run({"render", path("SCENE.JSON"), "-o", path("plain.png"), "--frames", "10", "-q"});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    // "self" is how vorlen params shows the default: setting it changes nothing.
    const RunResult self = run({"render", path("SCENE.JSON"), "-o", path("self.png"), "--frames", "10",
                                "--set", "Emitter Layer=self", "-q"});
    ASSERT_EQ(self.exitCode, 0) << self.err;
    EXPECT_EQ(readText(path("plain.png")), readText(path("self.png")));
    // Equal files would prove little if both were empty, so the frame has to show particles.
    EXPECT_GT(visiblePixels(readImage(path("self.png"))), 20);
}

TEST_F(CliScene, BirthsGoOnPastThirtyThousandParticles) {
    // 9000 births per second number 30,000 particles by 3.33 s (frame 100 at 30 fps); later frames
    // still show as many live particles, with no warning.
    const RunResult r = run({"render", path("glow.png"), "-o", path("f.####.png"), "--frames", "90,150,600",
                             "--set", "Birth Rate=9000", "--downsample", "8", "-q"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // An empty error stream is the check for "no warning".
    EXPECT_EQ(r.err, "");
    // Frame 90 is 3 seconds in, with 27,000 births, still short of 30,000. Frames 150 and 600 come
    // after 45,000 and 180,000 births. Downsampled by 8, the picture is 8 x 6 = 48 pixels, so the
    // count measures how much of it is covered.
    const int before = visiblePixels(readImage(path("f.0090.png")));
    ASSERT_GT(before, 20);
    for (const char* later : {"f.0150.png", "f.0600.png"}) {
        const int n = visiblePixels(readImage(path(later)));
        // Particles die as others are born, so the covered area should stay level, here within a
        // fifth: from 50 pixels, 41 to 59 pass.
        EXPECT_GT(n, before * 8 / 10) << later;
        EXPECT_LT(n, before * 12 / 10) << later;
    }
}

// A three-hour composition in a scene file renders its frames as the same image given to the command
// with the same look; 10,000,000 frames at its rate are accepted and one more is refused with one line.
TEST_F(CliScene, AThreeHourSceneRendersAsTheSameImageInput) {
    const std::string look[] = {"--set",        "Birth Rate=2000", "--set",
                                "Life (sec)=1", "--set",           "Particle/Speed=20"};
    writeFile("long.json", R"({
      "comp": { "width": 64, "height": 48, "fps": 30, "duration": 10800 },
      "layers": [{ "name": "glow", "source": "glow.png" }],
      "effect": { "layer": "glow" },
      "render": { "frames": "0,150000,323999" }
    })");
    std::vector<std::string> args = {"render", path("long.json"), "-o", path("scene.######.png"), "-q", "-j",
                                     "2"};
    args.insert(args.end(), std::begin(look), std::end(look));
    RunResult r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    args = {"render", path("glow.png"),         "--duration", "10800", "--frames", "0,150000,323999",
            "-o",     path("image.######.png"), "-q",         "-j",    "2"};
    args.insert(args.end(), std::begin(look), std::end(look));
    r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* frame : {"000000", "150000", "323999"}) {
        const std::string scene = readText(path(std::string("scene.") + frame + ".png"));
        ASSERT_FALSE(scene.empty()) << frame;
        EXPECT_EQ(scene, readText(path(std::string("image.") + frame + ".png"))) << frame;
    }

    for (const auto& [seconds, accepted] : {std::pair{"333333.3333333333", true}, {"333333.36", false}}) {
        SCOPED_TRACE(seconds);
        writeFile("limit.json",
                  std::string(R"({ "comp": { "width": 64, "height": 48, "fps": 30, "duration": )") + seconds +
                      R"( }, "layers": [{ "name": "glow", "source": "glow.png" }],
                                    "effect": { "layer": "glow" } })");
        r = run({"render", path("limit.json"), "--frames", "9999999", "-o", path("limit.png"), "-q"});
        if (accepted) {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            continue;
        }
        EXPECT_NE(r.exitCode, 0);
        EXPECT_EQ(r.err,
                  "vorlen: error: " + path("limit.json") +
                      ": comp.duration must be above 0 and at most 333333.333 seconds (10000000 frames at "
                      "30 fps)\n");
    }
}

TEST_F(CliScene, ParamsListsTheModulesDefinitionsAndInfoItsRegistration) {
    RunResult r = run({"params", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const nlohmann::json params = nlohmann::json::parse(r.out);
    // The count is exact, so adding or removing a parameter means changing it here, and the
    // positions used below with it.
    ASSERT_EQ(params.size(), 89u);
    // The list follows the numbering from 1, so parameter 17 is at position 16.
    const nlohmann::json& rate = params[16];
    EXPECT_EQ(rate["id"], 17);
    EXPECT_EQ(rate["name"], "Birth Rate");
    EXPECT_EQ(rate["group"], "Emission");
    EXPECT_EQ(rate["type"], "float slider");
    EXPECT_EQ(rate["default"], 500);
    EXPECT_EQ(rate["min"], 1);
    EXPECT_EQ(rate["sliderMax"], 9999);
    EXPECT_EQ(params[85]["max"], 720);  // "Shutter Angle" accepts more than its slider shows
    EXPECT_EQ(params[85]["sliderMax"], 360);
    EXPECT_EQ(params[3]["percent"], true);
    // Position 40 is Shape, parameter 41. Its default is a popup value like the 4 and 6 that other
    // tests set, not a position in choices.
    EXPECT_EQ(params[40]["choices"].size(), 9u);
    EXPECT_EQ(params[40]["default"], 2);
    EXPECT_EQ(params[86]["precision"], 2);
    // Float values print as the shortest text that reads back to the same float.
    EXPECT_NE(r.out.find(R"("min": 0.1,)"), std::string::npos) << "Life (sec) minimum";
    EXPECT_EQ(r.out.find("0.10000000149011612"), std::string::npos);
    // The float nearest to 0.1 is 0.10000000149011612 as a double. The short text 0.1 reads as a
    // different double, but converting it to float gives the same value again, so nothing is lost.
    EXPECT_EQ(static_cast<float>(params[17]["min"].get<double>()), 0.1f) << "reads back as the float";
    for (const char* key : {"id", "name", "type", "default", "min", "max", "sliderMin", "sliderMax",
                            "precision", "percent", "choices"})
        EXPECT_TRUE(params[0].contains(key)) << key;

    r = run({"info"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("match name  Nubra_Vorlen"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("PiPL        agrees"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace vorlen::cli::test
