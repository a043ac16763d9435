// The frei0r plug-in as a host sees it: vorlen.so loaded with dlopen and called only
// through its f0r_* entries; and helpers that run the real hosts (ffmpeg, melt) and the
// vorlen command in a scratch folder and read their frames back as raw RGBA.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <frei0r.h>
}

namespace vorlen::test {

// A sanitizer build: the hosts (ffmpeg, melt, libobs and Mesa) are not built with the sanitizers,
// so they cannot load it, and resident memory means little under them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

struct Frei0rPlugin {
    void* library = nullptr;
    decltype(&f0r_init) init = nullptr;
    decltype(&f0r_deinit) deinit = nullptr;
    decltype(&f0r_construct) construct = nullptr;
    decltype(&f0r_destruct) destruct = nullptr;
    decltype(&f0r_set_param_value) setParam = nullptr;
    decltype(&f0r_get_param_info) paramInfo = nullptr;
    decltype(&f0r_update) update = nullptr;
};

// Loads the built plug-in (the module found through VORLEN_MODULE) and calls f0r_init.
Frei0rPlugin loadFrei0rPlugin();
void unloadFrei0rPlugin(Frei0rPlugin& plugin);

// The index of the plug-in parameter with this name; -1 when there is none.
int paramIndex(const Frei0rPlugin& plugin, const std::string& name);
void setDouble(const Frei0rPlugin& plugin, f0r_instance_t instance, const std::string& name, double value);
void setSettings(const Frei0rPlugin& plugin, f0r_instance_t instance, const std::string& text);

// RGBA frames of one size, frame after frame.
struct RgbaFrames {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bytes;
    size_t frameCount() const { return bytes.size() / (static_cast<size_t>(width) * height * 4); }
    const uint8_t* frame(size_t n) const { return bytes.data() + n * width * height * 4; }
};

// A fresh folder for one test's files.
std::string scratchFolder();

// Runs a shell command; its stderr lands in `errors`. Returns the exit status.
int runCommand(const std::string& command, std::string* errors = nullptr);

// Any image or image sequence (ffmpeg input syntax) as RGBA frames of the given size.
RgbaFrames readFrames(const std::string& ffmpegInput, int width, int height);

// The largest channel difference over all frames; frame counts and sizes must agree.
int largestDifference(const RgbaFrames& a, const RgbaFrames& b);

// Straight RGBA `top` over `bottom` in 8 bits, as the plug-in composites.
RgbaFrames composited(const RgbaFrames& top, const RgbaFrames& bottom);

// Whether the frames hold any particle pixels (guards against comparing empty frames).
bool anyOpaque(const RgbaFrames& frames, size_t frame);

}  // namespace vorlen::test
