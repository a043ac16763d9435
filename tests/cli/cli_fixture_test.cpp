// The command tests' folders: a second run of the same test, started while the first is under way
// (a suite run beside a loop of one test), neither clears nor writes into the first run's files.
#include "cli_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vorlen::cli::test {
namespace {

// The fixture as another process running this same test would set it up and tear it down.
struct OtherRun : CliTest {
    using CliTest::dir;
    using CliTest::path;
    using CliTest::SetUp;
    using CliTest::TearDown;
    void TestBody() override {}
};

class CliFolder : public CliTest {};

TEST_F(CliFolder, ARunBesideAnotherOfTheSameTestKeepsItsOwnFiles) {
    writeFile("seq.0122.png", "this run's frame");
    OtherRun other;
    other.SetUp();
    EXPECT_NE(other.dir, dir);
    EXPECT_TRUE(std::filesystem::is_empty(other.dir));
    std::ofstream(other.path("seq.0122.png")) << "the other run's frame";
    EXPECT_EQ(readText(path("seq.0122.png")), "this run's frame");
    other.TearDown();
    EXPECT_FALSE(std::filesystem::exists(other.dir));
    EXPECT_EQ(readText(path("seq.0122.png")), "this run's frame");
}

}  // namespace
}  // namespace vorlen::cli::test
