#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli_error.h"
#include "scene.h"

namespace vorlen::cli {
namespace {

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
    const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "vorlen_scene_read";
    std::filesystem::create_directories(dir);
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

TEST(SceneFile, SetOptionReadsJsonOrText) {
    struct Case {
        const char* option;
        const char* key;
        nlohmann::json value;
    };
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
    EXPECT_THROW(parseSetOption("=3"), InputError);
    EXPECT_THROW(parseSetOption("Gravity"), InputError);
}

}  // namespace
}  // namespace vorlen::cli
