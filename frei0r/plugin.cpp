// The frei0r entry points of vorlen.so. Each instance drives the effect module through the
// reference host, as `vorlen render` does; nothing of the module is compiled in. No
// exception leaves these functions: a problem is one line on stderr and a failure result.
// The header declares the entry points without C linkage; they are the library's only exports.
#pragma GCC visibility push(default)
extern "C" {
#include <frei0r.h>
}
#pragma GCC visibility pop

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "diagnostics.h"
#include "hostkit/effect.h"
#include "hostkit/module_file.h"
#include "hostkit/param_table.h"
#include "instance.h"

#define VORLEN_EXPORT extern "C"

namespace vorlen::frei0r {
namespace {

// The largest frame side the plug-in accepts; frei0r itself promises at most 2048.
constexpr unsigned kLargestSide = 16384;

struct Plugin {
    std::mutex mutex;
    std::string modulePath;
    // Keeps the module loaded between instances, so each instance does not load it anew.
    host::HostPtr keeper;
};

// Never destroyed: hosts such as melt exit without f0r_deinit, and by then the reference
// host's own statics may be gone.
Plugin& plugin() {
    static Plugin* p = new Plugin;
    return *p;
}

Instance* asInstance(f0r_instance_t instance) { return static_cast<Instance*>(instance); }

template <typename Body>
void guarded(const char* what, Body&& body) {
    hostkit::guarded(writeLine, what, std::forward<Body>(body));
}

int initialize() {
    Plugin& p = plugin();
    std::lock_guard lock(p.mutex);
    if (p.keeper) return 1;
    bool found = false;
    // Beside the plug-in, one folder up (the build tree), or in vorlen/ beside the plug-in's folder
    // (installed: /usr/lib/frei0r-1/vorlen.so finds /usr/lib/vorlen/Vorlen.so).
    const std::string path = hostkit::moduleFile({".", "..", "../vorlen"}, &found);
    if (!found) {
        reportProblem("effect module not found: " + path + " (set " + std::string(hostkit::kModuleVariable) +
                      " to its path)");
        return -1;
    }
    std::string why;
    host::HostPtr keeper = host::openHost(path, {}, &why);
    if (!keeper) {
        reportProblem("cannot load the effect module " + path + ": " + why);
        return -1;
    }
    p.modulePath = path;
    p.keeper = std::move(keeper);
    return 1;
}

}  // namespace
}  // namespace vorlen::frei0r

using namespace vorlen::frei0r;
using namespace vorlen::hostkit;

VORLEN_EXPORT int f0r_init() {
    int result = -1;
    guarded("init", [&] { result = initialize(); });
    return result;
}

VORLEN_EXPORT void f0r_deinit() {
    guarded("deinit", [] {
        Plugin& p = plugin();
        std::lock_guard lock(p.mutex);
        p.keeper.reset();
        p.modulePath.clear();
    });
}

VORLEN_EXPORT void f0r_get_plugin_info(f0r_plugin_info_t* info) {
    if (!info) return;
    info->name = "vorlen";
    info->author = "Nubra";
    info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
    info->color_model = F0R_COLOR_MODEL_RGBA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = 2;
    info->minor_version = 0;
    info->num_params = static_cast<int>(pluginParams().size());
    info->explanation = "Layer-driven particle system. Brightness controls emission.";
}

VORLEN_EXPORT void f0r_get_param_info(f0r_param_info_t* info, int index) {
    const auto& params = pluginParams();
    if (!info || index < 0 || static_cast<size_t>(index) >= params.size()) return;
    const PluginParam& p = params[index];
    info->name = p.name;
    info->explanation = p.explanation;
    info->type = p.kind == ParamKind::Bool     ? F0R_PARAM_BOOL
                 : p.kind == ParamKind::String ? F0R_PARAM_STRING
                                               : F0R_PARAM_DOUBLE;
}

VORLEN_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
    Instance* made = nullptr;
    guarded("construct", [&] {
        std::string modulePath;
        {
            Plugin& p = plugin();
            std::lock_guard lock(p.mutex);
            modulePath = p.modulePath;
        }
        if (modulePath.empty()) {
            reportProblem("no instance: the effect module was not loaded (see the message above)");
            return;
        }
        if (width == 0 || height == 0 || width > kLargestSide || height > kLargestSide) {
            reportProblem("frame size " + std::to_string(width) + " x " + std::to_string(height) +
                          " is not supported (1 to " + std::to_string(kLargestSide) + " pixels a side)");
            return;
        }
        std::string error;
        std::unique_ptr<Instance> instance =
            makeInstance(modulePath, static_cast<int32_t>(width), static_cast<int32_t>(height), &error);
        if (!instance) {
            reportProblem(error);
            return;
        }
        made = instance.release();
    });
    return made;
}

VORLEN_EXPORT void f0r_destruct(f0r_instance_t instance) {
    guarded("destruct", [&] { delete asInstance(instance); });
}

VORLEN_EXPORT void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
    if (!instance || !param) return;
    guarded("set parameter", [&] {
        const auto& params = pluginParams();
        if (index < 0 || static_cast<size_t>(index) >= params.size()) return;
        if (params[index].kind == ParamKind::String)
            setSettings(*asInstance(instance), *static_cast<f0r_param_string*>(param));
        else
            setDouble(*asInstance(instance), index, *static_cast<double*>(param));
    });
}

VORLEN_EXPORT void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
    if (!instance || !param) return;
    guarded("get parameter", [&] {
        const auto& params = pluginParams();
        if (index < 0 || static_cast<size_t>(index) >= params.size()) return;
        Instance& in = *asInstance(instance);
        if (params[index].kind == ParamKind::String)
            *static_cast<f0r_param_string*>(param) = const_cast<char*>(in.settings.c_str());
        else
            *static_cast<double*>(param) = getDouble(in, index);
    });
}

VORLEN_EXPORT void f0r_update(f0r_instance_t instance, double time, const uint32_t* inframe,
                              uint32_t* outframe) {
    if (!instance) return;
    guarded("update", [&] { update(*asInstance(instance), time, inframe, outframe); });
}
