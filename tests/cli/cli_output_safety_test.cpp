// What a failed or interrupted render leaves behind: never a partial file under a final name,
// never a good frame destroyed, and an exit code that says what happened.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "cli_fixture.h"
#include "scene/atomic_output.h"
#include "scene/input_error.h"
#include "scene_names.h"

extern char** environ;

namespace vorlen::cli::test {
namespace {

const std::vector<std::string> kBusy = {"--set", "Birth Rate=3000", "--set", "Particle/Speed=20", "-q"};

std::vector<std::string> names(const std::filesystem::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        found.push_back(entry.path().filename());
    std::sort(found.begin(), found.end());
    return found;
}

bool isTemporary(const std::string& name) { return name.find(".tmp-") != std::string::npos; }

class CliOutputSafety : public CliTest {
  protected:
    void SetUp() override {
        CliTest::SetUp();
        writeImage(path("in.png"), emitterImage(), 8);
    }
    RunResult render(std::vector<std::string> args, const std::string& prefix = "") const {
        args.insert(args.begin(), {"render", path("in.png")});
        args.insert(args.end(), kBusy.begin(), kBusy.end());
        return run(args, prefix);
    }
};

TEST_F(CliOutputSafety, AFullDiskIsAnErrorAndLeavesNoFileAndTheOldFrameIntact) {
    // A file-size limit stands in for a full disk: writes beyond it fail with EFBIG.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* limited;  // the file the limit stops
    };
    const Case cases[] = {
        {"tiff", {"-o", "out/f.tif", "--frames", "15", "--depth", "16"}, "out/f.tif"},
        {"exr", {"-o", "out/f.exr", "--frames", "15", "--depth", "32"}, "out/f.exr"},
        {"png", {"-o", "out/f.png", "--frames", "15", "--depth", "16"}, "out/f.png"},
        {"jpeg", {"-o", "out/f.jpg", "--frames", "15"}, "out/f.jpg"},
        // A tiny image (1/8 size) passes the limit; the particle files do not.
        {"csv",
         {"-o", "out/f.png", "--frames", "15", "--downsample", "8", "--particles", "out/p.csv"},
         "out/p.csv"},
        {"ply",
         {"-o", "out/f.png", "--frames", "15", "--downsample", "8", "--particles", "out/p.ply"},
         "out/p.ply"},
        {"draw list",
         {"-o", "out/f.png", "--frames", "15", "--downsample", "8", "--draw-list", "out/d.csv"},
         "out/d.csv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir / "out");
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(a.rfind("out/", 0) == 0 ? path(a) : a);
        // A good render first; its files must survive the failed one.
        const RunResult good = render(args);
        ASSERT_EQ(good.exitCode, 0) << good.err;
        const std::string before = readText(path(c.limited));
        ASSERT_GT(before.size(), 1024u);  // beyond the limit set below
        std::filesystem::remove(path(c.limited));
        std::ofstream(path(c.limited)) << "the frame that was there";

        const RunResult full = render(args, "ulimit -f 1; ");  // 512 or 1024 bytes, by the shell's block size
        EXPECT_EQ(full.exitCode, 1);
        EXPECT_EQ(full.err.rfind("vorlen: error: ", 0), 0u) << full.err;
        EXPECT_EQ(std::count(full.err.begin(), full.err.end(), '\n'), 1) << full.err;
        EXPECT_NE(full.err.find(path(c.limited)), std::string::npos) << full.err;  // the final name
        EXPECT_EQ(readText(path(c.limited)), "the frame that was there");
        for (const std::string& name : names(dir / "out")) EXPECT_FALSE(isTemporary(name)) << name;
    }
}

// Starts vorlen without a shell so that signals reach it, and returns its process id.
pid_t spawnVorlen(const std::vector<std::string>& args) {
    std::vector<std::string> all = {VORLEN_CLI_PATH, "--module", vorlen::test::modulePath()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return err == 0 ? pid : -1;
}

TEST_F(CliOutputSafety, AnInterruptedRenderLeavesOnlyCompleteFrames) {
    struct Case {
        int signal;
        int exitCode;  // -1: killed, no exit code
    };
    const Case cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}, {SIGPIPE, 141}, {SIGKILL, -1}};
    const std::vector<std::string> frames = {"--frames", "0-299", "--depth", "16", "-j", "2"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal);
        const std::filesystem::path out = dir / ("sig" + std::to_string(c.signal));
        std::vector<std::string> args = {"render",      path("in.png"),
                                         "-o",          (out / "f.####.png").string(),
                                         "--particles", (out / "p.####.csv").string()};
        args.insert(args.end(), frames.begin(), frames.end());
        args.insert(args.end(), kBusy.begin(), kBusy.end());
        const pid_t pid = spawnVorlen(args);
        ASSERT_GT(pid, 0);
        // Wait until frames are being written, then interrupt.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline &&
               !(std::filesystem::exists(out) && names(out).size() >= 6))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        kill(pid, c.signal);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (c.exitCode >= 0) {
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
        } else {
            EXPECT_TRUE(WIFSIGNALED(status));
        }

        // Every file with a final name is the whole file: the same bytes as a fresh render.
        std::vector<std::string> finals;
        for (const std::string& name : names(out)) {
            if (isTemporary(name)) {
                EXPECT_EQ(c.signal, SIGKILL) << "left behind: " << name;  // only a kill can leave one
                continue;
            }
            finals.push_back(name);
        }
        ASSERT_FALSE(finals.empty());
        ASSERT_LT(finals.size(), 600u) << "the render finished before the signal";
        // A frame's image is renamed after its particle file: no image stands without its data.
        for (const std::string& name : finals)
            if (name[0] == 'f') {
                const std::string data = std::string("p").append(name, 1, 6).append("csv");
                EXPECT_TRUE(std::filesystem::exists(out / data)) << name;
            }
        std::string frameList;
        for (const std::string& name : finals) {
            if (name[0] != 'f') continue;
            if (!frameList.empty()) frameList.push_back(',');
            frameList.append(std::to_string(std::stoi(name.substr(2))));
        }
        const std::filesystem::path again = dir / "again";
        std::filesystem::remove_all(again);
        std::vector<std::string> redo = {"-o",          (again / "f.####.png").string(),
                                         "--particles", (again / "p.####.csv").string(),
                                         "--frames",    frameList,
                                         "--depth",     "16"};
        const RunResult r = render(redo);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        for (const std::string& name : finals) {
            if (!std::filesystem::exists(again / name)) continue;  // a CSV whose frame image was cut off
            EXPECT_EQ(readText(out / name), readText(again / name)) << name;
        }
    }
}

TEST(AtomicOutput, AFailedWriteKeepsTheOldFileAndNamesTheFinalPath) {
    const std::filesystem::path folder = vorlen::test::makeScratchFolder("vorlen_atomic");
    const std::string target = (folder / "f.0001.png").string();
    std::ofstream(target) << "old";

    std::string seenTemp;
    try {
        writeAtomically(target, [&](const std::string& temp) {
            seenTemp = temp;
            writeBytes(temp, "partial");
            throw InputError("cannot write " + temp + ": disk full");
        });
        ADD_FAILURE() << "no error";
    } catch (const InputError& e) {
        EXPECT_EQ(std::string(e.what()), "cannot write " + target + ": disk full");
    }
    EXPECT_EQ(std::filesystem::path(seenTemp).parent_path(), folder);  // same folder: rename is atomic
    EXPECT_EQ(std::filesystem::path(seenTemp).extension(), ".png");    // the format follows the extension
    EXPECT_EQ(readText(target), "old");
    EXPECT_FALSE(std::filesystem::exists(seenTemp));

    writeAtomically(target, [](const std::string& temp) { writeBytes(temp, "new"); });
    EXPECT_EQ(readText(target), "new");
    EXPECT_EQ(names(folder), std::vector<std::string>{"f.0001.png"});
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vorlen::cli::test
