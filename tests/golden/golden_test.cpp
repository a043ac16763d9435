// Golden images: small frames rendered end to end through the reference host, one
// per scene (golden_scenes.cpp), compared with the images stored beside this file
// within golden::tolerance.
//
// Regenerate with scripts/regen-golden (it sets VORLEN_REGEN_GOLDEN=1), then look
// at every changed image before committing it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "golden/golden_scenes.h"
#include "scene/image_io.h"
#include "support/module_path.h"

namespace vorlen::golden {

// Test listings show the scene by name rather than as raw bytes.
void PrintTo(const Scene& scene, std::ostream* os) { *os << scene.name; }

namespace {

using namespace vorlen::host;

std::string goldenPath(const Scene& scene) {
    return test::sourceDir() + "/tests/golden/" + scene.name + (scene.depth == 32 ? ".exr" : ".png");
}

bool regenerating() {
    const char* flag = std::getenv("VORLEN_REGEN_GOLDEN");
    return flag && std::string(flag) == "1";
}

class Golden : public ::testing::TestWithParam<Scene> {};

TEST_P(Golden, MatchesStoredImage) {
    const Scene& scene = GetParam();
    std::string error;
    HostPtr host = openHost(test::modulePath(), {}, &error);
    ASSERT_TRUE(host) << error;
    setUp(*host, scene);

    const RenderResult result = render(*host, {.frame = scene.frame, .depth = scene.depth});
    ASSERT_EQ(result.err, PF_Err_NONE);
    std::string open;
    EXPECT_TRUE(ledgerBalanced(*host, &open)) << open;
    float coverage = 0;
    for (const Rgba& p : result.image.pixels) coverage += p.a;
    ASSERT_GT(coverage, 20.0f) << "the scene draws almost nothing";

    const std::string path = goldenPath(scene);
    if (regenerating()) {
        scene::writeImage(path, result.image, scene.depth);
        GTEST_SKIP() << "wrote " << path;
    }

    ASSERT_EQ(scene::readImageInfo(path).channels, 4) << path;
    const Image stored = scene::readImage(path);
    ASSERT_EQ(stored.width, kWidth);
    ASSERT_EQ(stored.height, kHeight);
    const Difference d = compareImages(result.image, stored, tolerance(scene.depth));
    EXPECT_EQ(d.failing, 0) << scene.name << ": " << d.failing << " pixels differ, worst by " << d.worst
                            << " at (" << d.worstX << ", " << d.worstY << ")";
}

INSTANTIATE_TEST_SUITE_P(Scenes, Golden, ::testing::ValuesIn(scenes()),
                         [](const ::testing::TestParamInfo<Scene>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vorlen::golden
