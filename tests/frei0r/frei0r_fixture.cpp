#include "frei0r_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/module_path.h"
#include "support/scratch_folder.h"

namespace vorlen::test {

Frei0rPlugin loadFrei0rPlugin() {
    // Set before dlopen and f0r_init, so the variable is in place for the plug-in's first code to
    // run.
    setenv("VORLEN_MODULE", modulePath().c_str(), 1);
    Frei0rPlugin p;
    p.library = dlopen(VORLEN_FREI0R_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(p.library, nullptr) << dlerror();
    if (!p.library) return p;
    auto find = [&](auto& fn, const char* name) {
        // fn is a reference to a function pointer; decay_t strips the reference so that the cast
        // yields the pointer type declared in Frei0rPlugin.
        fn = reinterpret_cast<std::decay_t<decltype(fn)>>(dlsym(p.library, name));
    };
    find(p.init, "f0r_init");
    find(p.deinit, "f0r_deinit");
    find(p.construct, "f0r_construct");
    find(p.destruct, "f0r_destruct");
    find(p.setParam, "f0r_set_param_value");
    find(p.paramInfo, "f0r_get_param_info");
    find(p.update, "f0r_update");
    EXPECT_EQ(p.init(), 1);
    return p;
}

void unloadFrei0rPlugin(Frei0rPlugin& plugin) {
    if (!plugin.library) return;
    // deinit is code inside the library, so it must run before dlclose. Clearing the handle makes
    // a second call do nothing, as does a load that failed.
    plugin.deinit();
    dlclose(plugin.library);
    plugin.library = nullptr;
}

int paramIndex(const Frei0rPlugin& plugin, const std::string& name) {
    for (int i = 0; i < 64; ++i) {
        // Zeroed on each pass, so an index the plug-in does not fill in leaves a null name, which
        // ends the search.
        f0r_param_info_t info{};
        plugin.paramInfo(&info, i);
        if (!info.name) return -1;
        if (name == info.name) return i;
    }
    return -1;
}

void setDouble(const Frei0rPlugin& plugin, f0r_instance_t instance, const std::string& name, double value) {
    const int index = paramIndex(plugin, name);
    ASSERT_GE(index, 0) << name;
    plugin.setParam(instance, &value, index);
}

void setSettings(const Frei0rPlugin& plugin, f0r_instance_t instance, const std::string& text) {
    const int index = paramIndex(plugin, "Settings");
    ASSERT_GE(index, 0);
    // A frei0r string parameter is passed as a pointer to the char pointer, hence &value below.
    f0r_param_string value = const_cast<char*>(text.c_str());
    plugin.setParam(instance, &value, index);
}

std::string scratchFolder() { return vorlen::test::makeScratchFolderForTest().string(); }

namespace {

// A file for one command's by-products, beside the scratch folders.
std::string byproductFile(const char* extension) {
    // The process id keeps parallel test programs apart, the counter keeps calls within one
    // program apart.
    static std::atomic<int> counter{0};
    const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / "vorlen_frei0r";
    std::filesystem::create_directories(folder);
    return (folder / (std::to_string(getpid()) + "." + std::to_string(counter++) + extension)).string();
}

}  // namespace

int runCommand(const std::string& command, std::string* errors) {
    const std::string errorFile = byproductFile(".stderr");
    const int status = std::system((command + " 2>'" + errorFile + "'").c_str());
    if (errors) {
        std::ifstream in(errorFile);
        std::stringstream text;
        text << in.rdbuf();
        *errors = text.str();
    }
    // system() returns a wait status, not an exit code; a shell that did not exit normally counts
    // as 128.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

RgbaFrames readFrames(const std::string& ffmpegInput, int width, int height) {
    RgbaFrames frames{width, height, {}};
    const std::string raw = byproductFile(".rgba");
    std::string errors;
    const int status =
        runCommand("ffmpeg -nostdin -v error -y " + ffmpegInput + " -s " + std::to_string(width) + "x" +
                       std::to_string(height) + " -f rawvideo -pix_fmt rgba '" + raw + "'",
                   &errors);
    EXPECT_EQ(status, 0) << errors;
    // If ffmpeg wrote nothing, bytes stays empty and frameCount() is 0; callers that index a frame
    // must check first.
    std::ifstream in(raw, std::ios::binary);
    frames.bytes.assign(std::istreambuf_iterator<char>(in), {});
    return frames;
}

int largestDifference(const RgbaFrames& a, const RgbaFrames& b) {
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.bytes.size(), b.bytes.size());
    int largest = 0;
    for (size_t i = 0; i < std::min(a.bytes.size(), b.bytes.size()); ++i)
        largest = std::max(largest, std::abs(int(a.bytes[i]) - int(b.bytes[i])));
    // Only the common length was compared, so unequal sizes report the maximum, 255, and no
    // tolerance can pass them.
    return a.bytes.size() == b.bytes.size() ? largest : 255;
}

RgbaFrames composited(const RgbaFrames& top, const RgbaFrames& bottom) {
    RgbaFrames out = top;
    const size_t pixelsPerFrame = static_cast<size_t>(top.width) * top.height;
    for (size_t i = 0; i < out.bytes.size(); i += 4) {
        const uint8_t* t = &top.bytes[i];
        // The index wraps after one frame, so a still's single frame lies under every frame of
        // top.
        const uint8_t* b = &bottom.bytes[i % (pixelsPerFrame * 4)];
        // Top 200 at alpha 51 over opaque 100: ta = 0.2, a = 1, and the result is 200 * 0.2 + 100
        // * 0.8 = 120.
        const float ta = t[3] / 255.0f, ba = b[3] / 255.0f;
        const float a = ta + ba * (1.0f - ta);
        for (int c = 0; c < 3; ++c)
            out.bytes[i + c] =
                a <= 0 ? 0
                       : uint8_t(std::lround((t[c] / 255.0f * ta + b[c] / 255.0f * ba * (1.0f - ta)) / a *
                                             255.0f));
        out.bytes[i + 3] = uint8_t(std::lround(a * 255.0f));
    }
    return out;
}

bool anyOpaque(const RgbaFrames& frames, size_t frame) {
    const uint8_t* p = frames.frame(frame);
    // Starts at the first alpha byte and steps by pixel; any alpha above 0 counts, not only 255.
    for (size_t i = 3; i < static_cast<size_t>(frames.width) * frames.height * 4; i += 4)
        if (p[i] > 0) return true;
    return false;
}

}  // namespace vorlen::test
