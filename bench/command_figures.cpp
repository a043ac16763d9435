// Figures of the vorlen command as a user meets them, each process measured from the outside:
//   start-up    wall time of `vorlen info` and of a one-frame 160 x 120 render (median of runs)
//   -j          throughput of `-j 2` over `-j 1` on a 72-frame 960 x 540 render and on the demo
//               (90 frames of 960 x 540)
//   memory      peak resident memory of a frame-3000 render of a 3840 x 2160 emitter, against
//               the layer buffers the host hands the effect (the input layer and the output)
//
//   vorlen_command_bench [VORLEN...]     every program given is measured side by side, round by
//                                        round (default: the one built beside this benchmark)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "scene/image_io.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Run {
    double seconds = 0;     // wall
    double cpuSeconds = 0;  // user + system, every thread
    long peakKilobytes = 0;
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; }

// Runs a program with its output discarded; exits the benchmark when it fails.
Run runProgram(const std::vector<std::string>& args) {
    std::fflush(stdout);  // else the child's freopen writes out the parent's buffered lines again
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (!std::freopen("/dev/null", "w", stdout)) _exit(127);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Run run{std::chrono::duration<double>(Clock::now() - start).count(),
            seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_maxrss};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "failed: %s ... (%d)\n", args[0].c_str(), status);
        std::exit(1);
    }
    return run;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A bright disc on a dark ramp, so the emitter has somewhere to emit from.
void writeEmitter(const std::string& path, int width, int height) {
    vorlen::host::Image image = vorlen::host::makeImage(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float dx = (x - width / 2.0f) / width, dy = (y - height / 2.0f) / height;
            const float v = dx * dx + dy * dy < 0.04f ? 1.0f : 0.2f * x / width;
            image.at(x, y) = {v, v, v, 1.0f};
        }
    vorlen::scene::writeImage(path, image, 8);
}

std::string builtProgram() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return (self.parent_path().parent_path() / "cli" / "vorlen").string();
}

// Runs `command` with -j 1 and -j 2, alternating, and prints both times and their ratio.
void printJobsRatio(const std::string& program, const std::vector<std::string>& command, int rounds) {
    std::vector<double> one, two, oneCpu, twoCpu;
    for (int r = 0; r < rounds; ++r) {
        std::vector<std::string> j1 = command, j2 = command;
        j1.insert(j1.end(), {"-j", "1"});
        j2.insert(j2.end(), {"-j", "2"});
        const Run a = runProgram(j1), b = runProgram(j2);
        one.push_back(a.seconds);
        two.push_back(b.seconds);
        oneCpu.push_back(a.cpuSeconds);
        twoCpu.push_back(b.cpuSeconds);
    }
    std::printf("  %-50s -j 1 %6.2f s (%5.2f)   -j 2 %6.2f s (%5.2f)   ratio %.2f x\n", program.c_str(),
                median(one), median(oneCpu), median(two), median(twoCpu), median(one) / median(two));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> programs(argv + 1, argv + argc);
    if (programs.empty()) programs.push_back(builtProgram());
    const fs::path dir = fs::temp_directory_path() / ("vorlen_command_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string small = (dir / "small.png").string(), hd = (dir / "hd.png").string(),
                      uhd = (dir / "uhd.png").string();
    writeEmitter(small, 160, 120);
    writeEmitter(hd, 960, 540);
    writeEmitter(uhd, 3840, 2160);
    const std::string out = (dir / "o").string();

    const int rounds = 7;
    std::vector<std::vector<double>> info(programs.size()), frame(programs.size()), infoCpu(programs.size()),
        frameCpu(programs.size());
    for (int r = 0; r < rounds; ++r)
        for (size_t p = 0; p < programs.size(); ++p) {
            const Run i = runProgram({programs[p], "info"});
            const Run f =
                runProgram({programs[p], "render", small, "-o", out + "s.png", "--frames", "0", "-q"});
            info[p].push_back(i.seconds);
            infoCpu[p].push_back(i.cpuSeconds);
            frame[p].push_back(f.seconds);
            frameCpu[p].push_back(f.cpuSeconds);
        }
    std::printf("start-up (median of %d; wall, and CPU time in brackets)\n", rounds);
    for (size_t p = 0; p < programs.size(); ++p)
        std::printf("  %-50s info %6.1f ms (%5.1f)   one 160x120 frame %6.1f ms (%5.1f)\n",
                    programs[p].c_str(), median(info[p]) * 1e3, median(infoCpu[p]) * 1e3,
                    median(frame[p]) * 1e3, median(frameCpu[p]) * 1e3);

    std::printf("-j throughput: 72 frames of 960x540, -j 2 over -j 1 (median of 5; CPU time in brackets)\n");
    for (const std::string& program : programs)
        printJobsRatio(program,
                       {program, "render", hd, "-o", out + "h.####.png", "--frames", "20-91", "--set",
                        "Birth Rate=2000", "-q"},
                       5);
    std::printf("-j throughput: the demo (90 frames of 960x540), -j 2 over -j 1 (median of 3)\n");
    for (const std::string& program : programs)
        printJobsRatio(program, {program, "demo", "-o", out + "demo", "-q"}, 3);

    // The host hands the effect two layer-sized buffers: the layer it is applied to (which is also
    // the emitter here, and which every checkout of it is lent) and the output.
    std::printf("peak memory: 3840x2160 emitter, frame 3000, -j 1\n");
    for (const std::string& program : programs)
        for (int depth : {8, 32}) {
            const Run run =
                runProgram({program, "render", uhd, "-o", out + "u.png", "--frames", "3000", "--duration",
                            "110", "--depth", std::to_string(depth), "-j", "1", "-q"});
            const double layerBytes = 3840.0 * 2160 * (depth == 8 ? 4 : 16);
            const double peak = run.peakKilobytes * 1e3;
            std::printf(
                "  %-50s depth %2d: peak RSS %4.0f MB = %.2f x one layer buffer (%3.0f MB), "
                "%.2f x the two handed over, %.1f s\n",
                program.c_str(), depth, peak / 1e6, peak / layerBytes, layerBytes / 1e6,
                peak / (2 * layerBytes), run.seconds);
        }
    fs::remove_all(dir);
    return 0;
}
