// Runs the built vorlen program in a scratch folder and compares what it writes with
// renders made in-process through the reference host.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/reference_host.h"
#include "scene/image_io.h"
#include "scene_names.h"
#include "support/module_path.h"
#include "support/scratch_folder.h"

namespace vorlen::cli::test {

// The address and thread sanitizers reserve terabytes of address space: no `ulimit -v` run under them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAddressSanitized = true;
#else
constexpr bool kAddressSanitized = false;
#endif

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

inline std::string quoted(const std::string& arg) {
    std::string q(1, '\'');
    for (char c : arg) {
        if (c == '\'')
            q.append("'\\''");
        else
            q.push_back(c);
    }
    q.push_back('\'');
    return q;
}

class CliTest : public testing::Test {
  protected:
    // A folder of this run's own: another run of the same test may be under way beside it.
    void SetUp() override { dir = vorlen::test::makeScratchFolderForTest(); }
    void TearDown() override {
        if (!HasFailure()) std::filesystem::remove_all(dir);
    }

    std::string path(const std::string& name) const { return (dir / name).string(); }

    // Arguments are passed one by one, each quoted for the shell; `shellPrefix` runs first in the
    // same shell ("ulimit -f 40; ").
    RunResult run(const std::vector<std::string>& args, const std::string& shellPrefix = "") const {
        return runProgram(VORLEN_CLI_PATH, args, shellPrefix);
    }
    // The same with another copy of the command.
    RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& shellPrefix = "") const {
        std::string command = shellPrefix + quoted(program);
        command.append(" --module ").append(quoted(vorlen::test::modulePath()));
        for (const std::string& a : args) command.append(" ").append(quoted(a));
        command.append(" >")
            .append(quoted(path("stdout.txt")))
            .append(" 2>")
            .append(quoted(path("stderr.txt")));
        const int status = std::system(command.c_str());
        RunResult r;
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = readText(path("stdout.txt"));
        r.err = readText(path("stderr.txt"));
        return r;
    }

    void writeFile(const std::string& name, const std::string& text) const {
        std::ofstream(path(name)) << text;
    }

    std::filesystem::path dir;
};

// A 64 x 48 emitter: a bright disc on a dark ramp, half-transparent at the left edge.
inline host::Image emitterImage() {
    host::Image image = host::makeImage(64, 48);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const float dx = x - 32.0f, dy = y - 24.0f;
            const float v = dx * dx + dy * dy < 180.0f ? 1.0f : x / 128.0f;
            image.at(x, y) = {v, v * 0.8f, v * 0.5f, x < 4 ? 0.5f : 1.0f};
        }
    return image;
}

// The host set up as `vorlen render IMAGE` sets it up: a composition of the image's size at
// 30 fps with the effect on the image's layer.
inline host::HostPtr hostForImage(const host::Image& image, const std::string& layerName = "in") {
    std::string error;
    host::HostPtr h = host::openHost(vorlen::test::modulePath(), {}, &error);
    EXPECT_TRUE(h) << error;
    if (!h) return h;
    host::Composition& comp = host::composition(*h);
    comp.width = image.width;
    comp.height = image.height;
    comp.timeScale = 30;
    comp.timeStep = 1;
    comp.durationFrames = 300;
    comp.layers = {host::stillLayer(1, layerName, image)};
    comp.effectLayerId = 1;
    return h;
}

// A refused command: exit code 1 and one line "vorlen: error: ..." that says `says`.
inline void expectOneError(const RunResult& r, const std::string& says) {
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("vorlen: error: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
}

inline int visiblePixels(const host::Image& image) {
    int n = 0;
    for (const host::Rgba& p : image.pixels) n += p.a > 0.0f;
    return n;
}

}  // namespace vorlen::cli::test
