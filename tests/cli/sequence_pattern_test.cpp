#include "scene/sequence_pattern.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "scene/input_error.h"
#include "scene_names.h"
#include "support/scratch_folder.h"

namespace vorlen::cli {
namespace {

TEST(SequencePattern, FramePathFillsTheSlot) {
    struct Case {
        const char* pattern;
        int frame;
        const char* path;
    };
    const Case cases[] = {
        {"f.####.png", 7, "f.0007.png"},
        {"f.#.png", 12, "f.12.png"},  // wider numbers are not cut
        {"f.%04d.exr", 123, "f.0123.exr"},
        {"f.%d.exr", 5, "f.5.exr"},
        {"out/#dir/f_##.tif", 3, "out/#dir/f_03.tif"},  // only the file name holds a slot
        {"still.png", 9, "still.png"},
        {"100%.png", 1, "100%.png"},  // a lone percent sign is not a slot
    };
    for (const Case& c : cases) {
        EXPECT_EQ(framePath(c.pattern, c.frame), c.path) << c.pattern;
        // And back: the number a name stands for under its pattern.
        if (hasFramePattern(c.pattern)) {
            EXPECT_EQ(frameNumberIn(c.pattern, c.path), c.frame) << c.pattern;
        }
    }
    for (const char* name : {"f.007.png", "f.0007.tif", "g.0007.png", "f.00x7.png", "f.png", "f..png"})
        EXPECT_EQ(frameNumberIn("f.####.png", name), std::nullopt) << name;
    EXPECT_TRUE(hasFramePattern("a.####.png"));
    EXPECT_TRUE(hasFramePattern("a.%03d.png"));
    EXPECT_FALSE(hasFramePattern("a.png"));
    EXPECT_FALSE(hasFramePattern("#out/a.png"));
    EXPECT_FALSE(hasFramePattern("a.%99999999999d.png"));  // a width that overflows an int is no slot
}

TEST(SequencePattern, FindsTheExistingFramesInOrder) {
    const std::filesystem::path dir = vorlen::test::makeScratchFolder("vorlen_sequence_find");
    for (const char* name :
         {"s.0010.png", "s.0002.png", "s.0003.png", "s.03.png", "s.0004.tif", "t.0001.png", "s.00005.png"})
        std::ofstream(dir / name) << "x";

    const std::vector<SequenceFile> files = findSequenceFiles((dir / "s.####.png").string());
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].frame, 2);
    EXPECT_EQ(files[1].frame, 3);
    EXPECT_EQ(files[2].frame, 10);
    EXPECT_EQ(files[2].path, (dir / "s.0010.png").string());

    // "%d" takes unpadded numbers only: s.7.png, not s.03.png or s.0010.png.
    std::ofstream(dir / "s.7.png") << "x";
    const std::vector<SequenceFile> plain = findSequenceFiles((dir / "s.%d.png").string());
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].frame, 7);
    EXPECT_THROW(findSequenceFiles((dir / "none.####.png").string()), InputError);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vorlen::cli
