// Renders split across farm tasks (--chunk) and resumed after a failure (--skip-existing),
// through the built program: the pieces must add up to exactly the render made in one go.
#include <algorithm>
#include <chrono>
#include <map>

#include "cli_fixture.h"

namespace vorlen::cli::test {
namespace {

namespace fs = std::filesystem;

// Nine frames (0.3 s at 30 fps) of a small bright plate, busy enough to differ frame to frame.
constexpr const char* kScene = R"({
  "comp": { "width": 48, "height": 36, "fps": 30, "duration": 0.3 },
  "layers": [ { "name": "Plate", "source": { "solid": [1, 1, 1, 1], "width": 48, "height": 36 } } ],
  "effect": { "layer": "Plate", "params": { "Birth Rate": 2000, "Particle/Speed": 20, "Particle/Size": 3 } }
})";

// Keys are bare file names and values are the files' bytes, so one == between two folders catches
// missing, extra and changed files. A folder that does not exist gives an empty map instead of an
// exception. The map sorts by name, which puts zero-padded frames in frame order.
std::map<std::string, std::string> filesIn(const fs::path& folder) {
    std::map<std::string, std::string> files;
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::directory_iterator(folder))
        files[entry.path().filename()] = readText(entry.path());
    return files;
}

class CliFarmRender : public CliTest {
  protected:
    void SetUp() override {
        CliTest::SetUp();
        writeFile("scene.json", kScene);
    }
    // `output` is taken relative to the scratch folder, but paths inside `extra` go through as
    // they stand, so callers wrap those in path() themselves.
    RunResult render(const std::string& output, std::vector<std::string> extra) const {
        std::vector<std::string> args = {"render", path("scene.json"), "-o", path(output), "-j", "2"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args);
    }
};

TEST_F(CliFarmRender, ChunksOfTheScenesRangeAddUpToTheWholeRenderByteForByte) {
    ASSERT_EQ(render("whole/f.####.png", {"-q"}).exitCode, 0);
    const std::map<std::string, std::string> whole = filesIn(dir / "whole");
    ASSERT_EQ(whole.size(), 9u);

    // Nine frames in four chunks: 3, 2, 2, 2.
    const std::map<std::string, size_t> chunkSizes = {{"0/4", 3}, {"1/4", 2}, {"2/4", 2}, {"3/4", 2}};
    // All four runs write into one folder. Their reported counts, 3 + 2 + 2 + 2, come to the nine
    // files expected there, so a frame rendered by two chunks would leave another one missing and
    // fail the comparison below.
    for (const auto& [chunk, frames] : chunkSizes) {
        const RunResult r = render("chunks/f.####.png", {"--chunk", chunk});
        ASSERT_EQ(r.exitCode, 0) << chunk << ": " << r.err;
        EXPECT_NE(r.out.find("rendered " + std::to_string(frames) + " frames"), std::string::npos) << r.out;
    }
    EXPECT_EQ(filesIn(dir / "chunks"), whole);
    // A chunk keeps the scene's own frame numbers; if it counted from zero again, chunk 1/4 would
    // overwrite f.0000.png.
    EXPECT_EQ(filesIn(dir / "chunks").begin()->first, "f.0000.png");
}

// Three frames in six chunks leave at least three chunks empty. An empty chunk has to exit 0, or a
// farm task with no work would count as failed.
TEST_F(CliFarmRender, AChunkBeyondTheFramesRendersNothingAndSucceeds) {
    const RunResult r = render("f.####.png", {"--frames", "0-2", "--chunk", "4/6"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("chunk 4/6 holds none of the 3 frames"), std::string::npos) << r.out;
    // The folder also holds scene.json and the captured stdout.txt and stderr.txt, so the test
    // looks for frame names instead of an empty folder.
    EXPECT_EQ(filesIn(dir).count("f.0000.png") + filesIn(dir).count("f.0002.png"), 0u);
}

TEST_F(CliFarmRender, BadChunksStopWithOneLineAndWriteNothing) {
    // Chunk numbers start at 0, so 4/4 is one past the last, and 0/0 has no chunks at all. The
    // rest are not two plain numbers around a single slash.
    for (const char* chunk : {"4/4", "0/0", "x/4", "-1/4", "2", "1/2/3"}) {
        SCOPED_TRACE(chunk);
        const RunResult r = render("f.####.png", {"--chunk", chunk});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err.rfind("vorlen: error: bad --chunk", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fs::exists(path("f.0000.png")));
    }
}

TEST_F(CliFarmRender, SkipExistingRendersOnlyFramesWithAMissingOrBrokenOutput) {
    ASSERT_EQ(render("f.####.png", {"--frames", "0-4", "--particles", path("p.####.csv"), "-q"}).exitCode, 0);
    const std::map<std::string, std::string> first = filesIn(dir);

    // Each broken frame in its own way; frame 0 is left whole.
    fs::remove(path("f.0001.png"));
    fs::resize_file(path("f.0002.png"), fs::file_size(path("f.0002.png")) / 2);
    writeImage(path("f.0003.png"), host::makeImage(12, 9, {1, 1, 1, 1}), 8);  // another render's size
    fs::remove(path("p.0004.csv"));                                           // image there, particles not
    // An old time stamp shows which files the second run left alone.
    const fs::file_time_type old = fs::last_write_time(path("f.0000.png")) - std::chrono::hours(1);
    // Damaged files get the old stamp as well, so a different stamp afterwards proves a rewrite.
    // The files deleted above show up as new once the second run makes them.
    for (const auto& [name, bytes] : filesIn(dir))
        if (name.rfind("f.", 0) == 0 || name.rfind("p.", 0) == 0) fs::last_write_time(path(name), old);

    const RunResult r =
        render("f.####.png", {"--frames", "0-4", "--particles", path("p.####.csv"), "--skip-existing"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("rendered 4 frames to " + path("f.####.png") + ", skipped 1 already there"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(fs::last_write_time(path("f.0000.png")), old);
    EXPECT_EQ(fs::last_write_time(path("p.0000.csv")), old);
    // f.0004.png was whole and lost just its particle file, yet it must be rewritten too: a frame
    // is redone with its outputs together.
    for (const char* rendered : {"f.0001.png", "f.0002.png", "f.0003.png", "f.0004.png", "p.0004.csv"})
        EXPECT_NE(fs::last_write_time(path(rendered)), old) << rendered;
    const std::map<std::string, std::string> second = filesIn(dir);
    for (const auto& [name, bytes] : first) {
        if (name.rfind("f.", 0) == 0 || name.rfind("p.", 0) == 0) {
            EXPECT_TRUE(second.count(name) && second.at(name) == bytes) << name << " differs";
        }
    }

    const RunResult again =
        render("f.####.png", {"--frames", "0-4", "--particles", path("p.####.csv"), "--skip-existing"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.out.find("skipped 5 frames already there: nothing to render"), std::string::npos)
        << again.out;
}

TEST_F(CliFarmRender, SkipExistingRendersAFrameCutShortInEveryFormat) {
    for (const char* ext : {"png", "tif", "exr", "jpg"}) {
        SCOPED_TRACE(ext);
        const std::string pattern = std::string("f.####.") + ext, cut = std::string("f.0001.") + ext;
        ASSERT_EQ(render(pattern, {"--frames", "0-1", "-q"}).exitCode, 0);
        fs::resize_file(path(cut), fs::file_size(path(cut)) * 3 / 4);
        const RunResult r = render(pattern, {"--frames", "0-1", "--skip-existing"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("rendered " + path(cut) + ", skipped 1 already there"), std::string::npos)
            << r.out;
    }
}

}  // namespace
}  // namespace vorlen::cli::test
