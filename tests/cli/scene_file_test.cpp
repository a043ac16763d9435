#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "scene/input_error.h"
#include "scene/scene.h"
#include "scene_names.h"
#include "support/scratch_folder.h"

namespace vorlen::cli {
namespace {

// The rate is timeScale divided by timeStep. Whole rates keep a step of 1, the broadcast rates
// become exact fractions (30000 / 1001 = 29.97003), and 12.5 is scaled by 1000 to 12500 / 1000.
TEST(SceneFile, FrameRatesBecomeTheHostsTimeBase) {
    struct Case {
        double fps;
        A_u_long timeScale;
        A_long timeStep;
    };
    const Case cases[] = {
        {30, 30, 1},           {24, 24, 1},          {29.97, 30000, 1001},
        {23.976, 24000, 1001}, {59.94, 60000, 1001}, {12.5, 12500, 1000},
    };
    for (const Case& c : cases) {
        Scene scene;
        setFrameRate(scene, c.fps);
        EXPECT_EQ(scene.timeScale, c.timeScale) << c.fps;
        EXPECT_EQ(scene.timeStep, c.timeStep) << c.fps;
    }
}

TEST(SceneFile, ReadsLayersCameraAndRenderSettings) {
    const std::filesystem::path dir = vorlen::test::makeScratchFolder("vorlen_scene_read");
    std::ofstream(dir / "s.json") << R"({
      "comp": { "width": 200, "height": 100, "timeScale": 2997, "timeStep": 125, "duration": 2 },
      "layers": [
        { "name": "A", "source": "img/a.png", "size": [50, 40] },
        { "name": "B", "source": "seq.%03d.exr", "duration": 1.5 },
        { "name": "C", "source": { "solid": [1, 0.5, 0, 0.25], "width": 10 } }
      ],
      "camera": { "position": [100, 50, -300], "depthOfField": true, "aperture": { "keys": [[0, 10], [24, 30]] } },
      "effect": { "layer": "C", "params": { "Gravity": 5 } },
      "render": { "frames": 7, "depth": 16, "downsample": 2, "output": "o.png" }
    })";
    const Scene scene = loadScene((dir / "s.json").string());
    EXPECT_EQ(scene.durationFrames, 48);  // 2 s at 23.976 fps
    ASSERT_EQ(scene.layers.size(), 3u);
    EXPECT_EQ(scene.layers[0].kind, SourceKind::Image);
    EXPECT_EQ(scene.layers[0].path, (dir / "img/a.png").string());  // next to the scene file
    EXPECT_EQ((*scene.layers[0].size)[1], 40);
    EXPECT_EQ(scene.layers[1].kind, SourceKind::Sequence);
    EXPECT_EQ(*scene.layers[1].durationSeconds, 1.5);
    EXPECT_EQ(scene.layers[2].kind, SourceKind::Solid);
    EXPECT_EQ(scene.layers[2].width, 10);
    EXPECT_EQ(scene.layers[2].height, 100);  // the composition's
    EXPECT_EQ(scene.layers[2].color.a, 0.25f);
    ASSERT_TRUE(scene.camera);
    EXPECT_EQ(scene.camera->pointOfInterest[0], 100);       // the composition's centre by default
    EXPECT_EQ(scene.camera->zoom.keys.front().value, 300);  // the distance to it
    EXPECT_EQ(scene.camera->depthOfField.keys.front().value, 1);
    EXPECT_EQ(scene.camera->aperture.keys.size(), 2u);
    EXPECT_EQ(scene.effectLayer, "C");
    ASSERT_EQ(scene.params.size(), 1u);
    EXPECT_EQ(scene.params[0].key, "Gravity");
    EXPECT_EQ(*scene.render.frames, "7");
    EXPECT_EQ(*scene.render.depth, 16);
    EXPECT_EQ(*scene.render.downsample, 2);
    EXPECT_EQ(*scene.render.output, "o.png");
    std::filesystem::remove_all(dir);
}

// A scene that reads, with one part replaced by each case.
std::string sceneWith(const std::string& part) {
    std::string layers = R"("layers": [{ "name": "A", "source": { "solid": [1, 1, 1] } }])";
    std::string text = R"({ "comp": { "width": 64, "height": 48 }, )" + layers;
    // The part is added as a further top-level member and takes nothing out. A part that names
    // "comp" therefore makes a second one, which is what the duplicate key case relies on.
    if (!part.empty()) text += ", " + part;
    return text + " }";
}

// A composition or a layer lasts up to the 10,000,000-frame limit at its own rate, or up to where
// the host's 32-bit ticks end (29.97 fps: 1001 ticks a frame); a frame more is refused, and the
// error names the longest duration.
TEST(SceneFile, DurationsReachTheFrameLimitAtTheCompositionsRate) {
    struct Case {
        const char* comp;     // the comp object's rate and duration
        A_long frames;        // 0: refused
        const char* message;  // what a refusal says
    };
    const Case cases[] = {
        {R"("fps": 30, "duration": 10800)", 324'000, ""},
        {R"("fps": 30, "duration": 333333.3333333333)", 10'000'000, ""},
        {R"("fps": 30, "duration": 333333.36)", 0,
         "comp.duration must be above 0 and at most 333333.333 seconds (10000000 frames at 30 fps)"},
        {R"("fps": 25, "duration": 400000)", 10'000'000, ""},
        {R"("fps": 25, "duration": 400000.04)", 0, "at most 400000 seconds (10000000 frames at 25 fps)"},
        {R"("fps": 1, "duration": 10000000)", 10'000'000, ""},
        {R"("fps": 1, "duration": 10000001)", 0, "at most 10000000 seconds (10000000 frames at 1 fps)"},
        {R"("fps": 29.97, "duration": 71582.7779)", 2'145'338, ""},
        {R"("fps": 29.97, "duration": 71582.8)", 0,
         "at most 71582.7779 seconds (2145338 frames at 29.97003 fps, where the host's 32-bit ticks end at "
         "30000 ticks a second and 1001 a frame)"},
        {R"("fps": 30, "duration": 0)", 0, "comp.duration must be above 0"},
        {R"("fps": 30, "duration": 1e300)", 0, "comp.duration must be above 0 and at most"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comp);
        const std::string text = std::string(R"({ "comp": { "width": 8, "height": 8, )") + c.comp +
                                 R"( }, "layers": [{ "name": "A", "source": { "solid": [1, 1, 1] } }] })";
        if (c.frames) {
            EXPECT_EQ(readSceneText(text, "s.json").durationFrames, c.frames);
            continue;
        }
        try {
            readSceneText(text, "s.json");
            ADD_FAILURE() << "accepted";
        } catch (const InputError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // A layer's duration has the composition's limit.
    const auto withLayerDuration = [](const char* seconds) {
        return std::string(R"({ "comp": { "width": 8, "height": 8, "fps": 30, "duration": 10 },)") +
               R"( "layers": [{ "name": "A", "source": { "solid": [1, 1, 1] }, "duration": )" + seconds +
               " }] }";
    };
    EXPECT_EQ(*readSceneText(withLayerDuration("10800"), "s.json").layers[0].durationSeconds, 10800.0);
    try {
        readSceneText(withLayerDuration("333334"), "s.json");
        ADD_FAILURE() << "accepted a layer past the frame limit";
    } catch (const InputError& e) {
        EXPECT_NE(
            std::string(e.what()).find("layers[0].duration must be above 0 and at most 333333.333 seconds"),
            std::string::npos)
            << e.what();
    }
}

TEST(SceneFile, RefusesValuesThatWouldRenderGarbageNamingTheKeyAndItsRange) {
    struct Case {
        const char* part;
        const char* message;
    };
    // Equal position and point of interest leave the camera no direction to look in. 1e999 is
    // beyond the range of a double, so the JSON parser itself refuses it. The matrix has a row of
    // zeros, so its determinant is 0 and it has no inverse.
    const Case cases[] = {
        {R"("camera": { "position": [1, 2, 3], "pointOfInterest": [1, 2, 3] })",
         "camera.position and camera.pointOfInterest must differ"},
        {R"("camera": { "position": [0, 0, -100], "zoom": true })",
         "camera.zoom: expected a number, not true"},
        {R"("camera": { "position": [0, 0, -100], "zoom": -5 })", "camera.zoom: -5 must be above 0"},
        {R"("camera": { "position": [0, 0, -100], "depthOfField": 5 })",
         "camera.depthOfField: 5 is not true or false"},
        {R"("camera": { "position": [0, 0, -100], "aperture": -1 })",
         "camera.aperture: -1 must be 0 or more"},
        {R"("camera": { "position": [0, 0, -100], "focusDistance": 0 })",
         "camera.focusDistance: 0 must be above 0"},
        {R"("camera": { "position": [0, 0, 1e999] })", "bad JSON: number overflow parsing '1e999'"},
        {R"("camera": { "matrix": [1,0,0,0, 0,1,0,0, 0,0,0,0, 0,0,0,1], "planeDistance": 100 })",
         "camera.matrix is singular"},
        {R"("comp": 1)", "the key 'comp' is written twice in one object"},
        {R"("effect": { "params": { "Gravity": 1, "Gravity": 2 } })",
         "the key 'Gravity' is written twice in one object"},
    };
    for (const Case& c : cases) {
        try {
            readSceneText(sceneWith(c.part), "s.json");
            // Reached only when the reader accepts the text. It records the failure without
            // leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "accepted: " << c.part;
        } catch (const InputError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            // rfind with position 0 can match only at the start, so this asks that the message
            // begins with the name passed to readSceneText.
            EXPECT_EQ(std::string(e.what()).rfind("s.json: ", 0), 0u) << e.what();
        }
    }
    // Solid colours lie in 0..1.
    const std::string layers[] = {R"({ "solid": [1.5, 0, 0] })", R"({ "solid": [0, 0, 0, -0.1] })"};
    // One value above the range and one below it; the second is the alpha, which has the same
    // limits as the colours.
    for (const std::string& source : layers) {
        const std::string text =
            R"({ "comp": { "width": 8, "height": 8 }, "layers": [{ "name": "A", "source": )" + source +
            " }] }";
        EXPECT_THROW(
            {
                try {
                    readSceneText(text, "s.json");
                } catch (const InputError& e) {
                    EXPECT_NE(std::string(e.what()).find("is out of range 0 to 1"), std::string::npos)
                        << e.what();
                    // The inner catch looks at the message and must throw again, or EXPECT_THROW
                    // would see no exception and fail.
                    throw;
                }
            },
            InputError);
    }
    // The number 1 passes as a flag, although the table above has 5 refused.
    EXPECT_NO_THROW(
        readSceneText(sceneWith(R"("camera": { "position": [0, 0, -100], "depthOfField": 1 })"), "s"));
}

TEST(SceneFile, BuiltInSourcesAreReadWithDefaultsAndCheckedNamingSceneAndLayer) {
    // The source under test goes into the second layer, so messages must name layers[1]. The extra
    // text lands after the source inside the same layer object and has to bring its own leading
    // comma.
    const auto withSource = [](const std::string& source, const std::string& extra = "") {
        return R"({ "comp": { "width": 64, "height": 48 }, "layers": [{ "name": "P", "source": { "solid": [0, 0, 0] } },
                   { "name": "Logo", "source": )" +
               source + extra + " }] }";
    };
    const Scene word = readSceneText(withSource(R"({ "kind": "word" })"), "s.json");
    EXPECT_EQ(word.layers[1].kind, SourceKind::Builtin);
    EXPECT_EQ(word.layers[1].builtin.kind, BuiltinSource::Kind::Word);
    EXPECT_EQ(word.layers[1].width, 64);  // the composition's size
    EXPECT_EQ(word.layers[1].height, 48);
    const Scene disc =
        readSceneText(withSource(R"({ "kind": "disc", "width": 20, "height": 10 })"), "s.json");
    EXPECT_EQ(disc.layers[1].builtin.diameter, 5);  // half the smaller side
    const Scene text = readSceneText(withSource(R"({ "kind": "text", "text": "Hé ✓" })"), "s.json");
    EXPECT_EQ(text.layers[1].builtin.text, "Hé ✓");
    EXPECT_EQ(text.layers[1].builtin.size, 12);  // a quarter of the height
    // Comparing the dumped text also pins the order of the keys, which is not alphabetical, and
    // shows that the defaults are written out although the input gave only kind and text.
    EXPECT_EQ(builtinSourceJson(text.layers[1]).dump(),
              R"({"kind":"text","width":64,"height":48,"text":"Hé ✓","size":12})");

    struct Case {
        std::string source, extra, message;
    } cases[] = {
        {R"({ "kind": "star" })", "", R"(source.kind must be "word", "disc" or "text", not "star")"},
        {R"({ "kind": 3 })", "", R"(source.kind must be "word", "disc" or "text")"},
        {R"({ "kind": "word", "diameter": 4 })", "", "unknown key 'diameter' in layers[1] 'Logo': source"},
        {R"({ "kind": "disc", "solid": [1, 1, 1] })", "", "unknown key 'solid'"},
        {R"({ "kind": "disc", "diameter": 0 })", "",
         "source.diameter must be a whole number of pixels from 1 to 30000, not 0"},
        {R"({ "kind": "disc", "diameter": 30001 })", "", "from 1 to 30000, not 30001"},
        {R"({ "kind": "disc", "diameter": 2.5 })", "", "from 1 to 30000, not 2.5"},
        {R"({ "kind": "disc", "height": -1 })", "", "source.height must be a whole number from 1 to 30000"},
        {R"({ "kind": "text" })", "", R"(source needs "text")"},
        {R"({ "kind": "text", "text": "" })", "", "source.text is empty"},
        {R"({ "kind": "text", "text": "  " })", "", "source.text is empty"},
        {R"({ "kind": "text", "text": ["A"] })", "", R"(source.text must be text, not ["A"])"},
        {R"({ "kind": "text", "text": "a\tb" })", "", R"(source.text holds a control character (\x09))"},
        {R"({ "kind": "text", "text": "a\u0085b" })", "", R"(source.text holds a control character)"},
        {R"({ "kind": "text", "text": ")" + std::string(201, 'x') + R"(" })", "",
         "source.text has 201 characters; at most 200"},
        {R"({ "kind": "text", "text": "A", "size": 3 })", "",
         "source.size must be a whole number of pixels from 4 to 2000, not 3"},
        {R"({ "kind": "text", "text": "A", "size": 2001 })", "", "from 4 to 2000, not 2001"},
        {R"({ "kind": "disc" })", R"(, "size": [8, 8])",
         "layers[1] 'Logo': a built-in source is drawn at its"},
        {R"({ "disc": 4 })", "", "unknown key 'disc' in layers[1].source"},
    };
    for (const Case& c : cases) {
        try {
            readSceneText(withSource(c.source, c.extra), "s.json");
            ADD_FAILURE() << "accepted: " << c.source;
        } catch (const InputError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).rfind("s.json: ", 0), 0u) << e.what();
            EXPECT_NE(std::string(e.what()).find("layers[1]"), std::string::npos) << e.what();
        }
    }
    // 200 characters, not bytes: 200 two-byte letters are within the cap.
    std::string letters;
    for (int i = 0; i < 200; ++i) letters += "é";
    EXPECT_NO_THROW(
        readSceneText(withSource(R"({ "kind": "text", "text": ")" + letters + R"(" })"), "s.json"));
}

TEST(SceneFile, AFolderOrAMissingFileIsNotAScene) {
    const std::string folder = testing::TempDir();
    for (const std::string& path : {folder, folder + "/vorlen_no_such_scene.json"}) {
        try {
            loadScene(path);
            ADD_FAILURE() << path;
        } catch (const InputError& e) {
            const std::string what = e.what();
            // Either wording is accepted for either path; what matters is that both end in an
            // InputError that tells the reason.
            EXPECT_TRUE(what.find("is a folder") != std::string::npos ||
                        what.find("no such file") != std::string::npos)
                << what;
        }
    }
}

TEST(SceneFile, SetOptionReadsJsonOrText) {
    struct Case {
        const char* option;
        const char* key;
        nlohmann::json value;
    };
    // A value that parses as JSON keeps its type, so 200 is a number and null is null; anything
    // else, like Square, stays text. The split is at the first equals sign, so "Emitter Layer=a=b"
    // gives the value "a=b".
    const Case cases[] = {
        {"Birth Rate=200", "Birth Rate", 200},
        {"Shape=Square", "Shape", "Square"},
        {"Round Cap=false", "Round Cap", false},
        {"Mod Layer=null", "Mod Layer", nullptr},
        {"Scale over Life={\"points\":[[0,1]]}", "Scale over Life", {{"points", {{0, 1}}}}},
        {"Emitter Layer=a=b", "Emitter Layer", "a=b"},
    };
    for (const Case& c : cases) {
        const ParamSetting s = parseSetOption(c.option);
        EXPECT_EQ(s.key, c.key);
        EXPECT_EQ(s.value, c.value) << c.option;
        EXPECT_EQ(s.origin, "--set");
    }
    // An empty key and a missing equals sign are both refused.
    EXPECT_THROW(parseSetOption("=3"), InputError);
    EXPECT_THROW(parseSetOption("Gravity"), InputError);
}

}  // namespace
}  // namespace vorlen::cli
