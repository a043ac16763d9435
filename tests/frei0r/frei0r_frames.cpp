// A small frei0r host: loads the frei0r plug-in as an editor does (only its f0r_* entries), feeds it
// a moving input and writes what it returns; and compares two such runs. How the Windows plug-in
// under Wine is checked against the Linux one.
//
//   frei0r_frames render <plug-in> <file> [settings]   40 frames of 96 x 64 RGBA, one after
//                                           the other; settings: the "Settings" text
//   frei0r_frames compare <file> <file> [--exact]   every channel within 2 steps (or equal);
//                                           prints how many frames are byte-identical
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <frei0r.h>
}

#include "host/module_library.h"
#include "support/whole_file.h"

namespace {

namespace fs = std::filesystem;

constexpr unsigned kWidth = 96, kHeight = 64, kFrames = 40;
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 4;

int fail(const std::string& message) {
    std::fprintf(stderr, "vorlen: error: %s\n", message.c_str());
    return 1;
}

// A bright disc crossing a dark frame with a slow colour ramp behind it: the emitter moves, so
// every frame's births differ from the last.
std::vector<uint32_t> inputFrame(unsigned n) {
    std::vector<uint32_t> frame(size_t{kWidth} * kHeight);
    const float cx = 10.0f + 2.0f * static_cast<float>(n), cy = 32.0f + 8.0f * ((n / 10) % 2 ? -1.0f : 1.0f);
    for (unsigned y = 0; y < kHeight; ++y)
        for (unsigned x = 0; x < kWidth; ++x) {
            const float dx = static_cast<float>(x) - cx, dy = static_cast<float>(y) - cy;
            const bool inside = dx * dx + dy * dy < 100.0f;
            const uint32_t r = inside ? 255 : x, g = inside ? 240 : y, b = inside ? 220 : (n * 5) & 255;
            frame[size_t{y} * kWidth + x] = r | g << 8 | b << 16 | 255u << 24;
        }
    return frame;
}

template <typename T>
T entry(void* library, const char* name) {
    return reinterpret_cast<T>(vorlen::host::moduleSymbol(library, name));
}

// The plug-in's one text parameter ("Settings"), or -1.
int settingsIndex(void* library) {
    const auto info = entry<decltype(&f0r_get_plugin_info)>(library, "f0r_get_plugin_info");
    const auto paramInfo = entry<decltype(&f0r_get_param_info)>(library, "f0r_get_param_info");
    if (!info || !paramInfo) return -1;
    f0r_plugin_info_t plugin{};
    info(&plugin);
    for (int i = 0; i < plugin.num_params; ++i) {
        f0r_param_info_t param{};
        paramInfo(&param, i);
        if (param.type == F0R_PARAM_STRING) return i;
    }
    return -1;
}

int render(const std::string& pluginPath, const fs::path& out, const std::string* settings) {
    std::string why;
    void* library = vorlen::host::openModuleLibrary(fs::absolute(pluginPath).string(), &why);
    if (!library) return fail("cannot load " + pluginPath + ": " + why);
    const auto init = entry<decltype(&f0r_init)>(library, "f0r_init");
    const auto deinit = entry<decltype(&f0r_deinit)>(library, "f0r_deinit");
    const auto construct = entry<decltype(&f0r_construct)>(library, "f0r_construct");
    const auto destruct = entry<decltype(&f0r_destruct)>(library, "f0r_destruct");
    const auto update = entry<decltype(&f0r_update)>(library, "f0r_update");
    if (!init || !deinit || !construct || !destruct || !update)
        return fail(pluginPath + " does not export the frei0r entries");
    if (!init()) return fail("f0r_init failed");
    f0r_instance_t instance = construct(kWidth, kHeight);
    if (!instance) return fail("f0r_construct failed");
    if (settings) {
        const auto setParam = entry<decltype(&f0r_set_param_value)>(library, "f0r_set_param_value");
        const int index = settingsIndex(library);
        if (!setParam || index < 0) return fail(pluginPath + " has no Settings text");
        f0r_param_string text = const_cast<char*>(settings->c_str());
        setParam(instance, &text, index);
    }
    std::string frames;
    std::vector<uint32_t> output(size_t{kWidth} * kHeight);
    for (unsigned n = 0; n < kFrames; ++n) {
        const std::vector<uint32_t> input = inputFrame(n);
        update(instance, n / 25.0, input.data(), output.data());
        frames.append(reinterpret_cast<const char*>(output.data()), kFrameBytes);
    }
    destruct(instance);
    deinit();
    return vorlen::test::writeWholeFile(out, frames) ? 0 : fail("cannot write " + out.string());
}

bool readFrames(const fs::path& path, std::string& bytes) {
    bytes = vorlen::test::readWholeFile(path);
    return bytes.size() == kFrameBytes * kFrames;
}

int compare(const fs::path& first, const fs::path& second, bool exact) {
    std::string a, b;
    if (!readFrames(first, a)) return fail("cannot read " + first.string());
    if (!readFrames(second, b)) return fail("cannot read " + second.string());
    unsigned identical = 0, beyond = 0, worst = 0;
    size_t pixels = 0;
    for (unsigned n = 0; n < kFrames; ++n) {
        const size_t start = n * kFrameBytes;
        if (a.compare(start, kFrameBytes, b, start, kFrameBytes) == 0) {
            ++identical;
            continue;
        }
        for (size_t i = start; i < start + kFrameBytes; i += 4) {
            unsigned pixelWorst = 0;
            for (size_t c = i; c < i + 4; ++c)
                pixelWorst = std::max<unsigned>(
                    pixelWorst,
                    static_cast<unsigned>(std::abs(static_cast<int>(static_cast<uint8_t>(a[c])) -
                                                   static_cast<int>(static_cast<uint8_t>(b[c])))));
            pixels += pixelWorst > 0;
            beyond += pixelWorst > 2;
            worst = std::max(worst, pixelWorst);
        }
    }
    std::printf("%u of %u frames byte-identical; %zu pixels differ, by at most %u steps\n", identical,
                kFrames, pixels, worst);
    if (exact && pixels) return fail(std::to_string(pixels) + " pixels differ");
    return beyond ? fail(std::to_string(beyond) + " pixels differ by more than 2 steps") : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if ((args.size() == 3 || args.size() == 4) && args[0] == "render")
        return render(args[1], args[2], args.size() == 4 ? &args[3] : nullptr);
    if (args.size() == 3 && args[0] == "compare") return compare(args[1], args[2], false);
    if (args.size() == 4 && args[0] == "compare" && args[3] == "--exact")
        return compare(args[1], args[2], true);
    return fail("usage: frei0r_frames render <plug-in> <file> [settings] | compare <file> <file> [--exact]");
}
