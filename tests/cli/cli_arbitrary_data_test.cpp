// Gradients and curves through the command: keyframed in a scene, and edited in
// the panel command.
#include <algorithm>
#include <filesystem>

#include "cli_fixture.h"

namespace vorlen::cli::test {
namespace {

class CliArbitraryData : public CliTest {};

TEST_F(CliArbitraryData, KeyframedGradientRendersTheInterpolatedColourMidway) {
    // "Solid" colours every particle with the first stop, keyed from red to blue.
    writeFile("scene.json", R"({
      "comp": { "width": 48, "height": 36, "fps": 30, "duration": 1 },
      "layers": [ { "name": "Plate", "source": { "solid": [1, 1, 1, 1], "width": 48, "height": 36 } } ],
      "effect": {
        "layer": "Plate",
        "params": {
          "Birth Rate": 400,
          "Particle/Speed": 0,
          "Particle/Size": 3,
          "Size Variation": 0,
          "Shape": "Circle",
          "Particle/Opacity": 100,
          "Color Mode": "Solid",
          "Color Gradient": { "keys": [[0, { "stops": [[0, 1, 0, 0]] }], [10, { "stops": [[0, 0, 0, 1]] }]] }
        }
      }
    })");
    const RunResult r =
        run({"render", path("scene.json"), "-o", path("f.####.exr"), "--frames", "5", "--depth", "32", "-q"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const host::Image image = readImage(path("f.0005.exr"));
    int checked = 0;
    for (const host::Rgba& p : image.pixels) {
        if (p.a < 0.5f) continue;
        EXPECT_NEAR(p.r, 0.5f, 1e-4f);
        EXPECT_NEAR(p.g, 0.0f, 1e-4f);
        EXPECT_NEAR(p.b, 0.5f, 1e-4f);
        ++checked;
    }
    EXPECT_GT(checked, 20);
}

TEST_F(CliArbitraryData, PanelDrawsTheControlAndPrintsTheEditedRecord) {
    // The middle stop of the default gradient sits at x = 4.5 + 192 * 0.5 of a 200-pixel control;
    // dragging it to x = 120 moves it to (120 - 4.5) / 192.
    const RunResult r = run({"panel", "--param", "Color Gradient", "-o", path("panel.png"), "--zoom", "1",
                             "--click", "100,10", "--drag", "120,10"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("stop 1: position 0.602"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(selected)"), std::string::npos) << r.out;
    const host::Image panel = readImage(path("panel.png"));
    ASSERT_EQ(panel.width, 200);
    ASSERT_EQ(panel.height, 40);
    EXPECT_NEAR(panel.at(1, 38).r, 0.15f, 0.01f);  // background grey below the markers

    const RunResult bad = run({"panel", "--param", "Birth Rate", "-o", path("bad.png")});
    EXPECT_NE(bad.exitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(path("bad.png")));
}

}  // namespace
}  // namespace vorlen::cli::test
