// Scene files come from users: any bytes must end in a Scene or one InputError, never a
// crash, a hang or another exception. Scenes that read are then handed to a host, so the
// parameter values (numbers, popups, keyframes, gradients, curves) are checked too.
#include <cstdint>
#include <string>

#include "scene/input_error.h"
#include "scene/param_catalog.h"
#include "scene/scene.h"
#include "scene/scene_values.h"
#include "scene_names.h"

namespace {

vorlen::host::Host& sharedHost() {
    static vorlen::host::HostPtr host = vorlen::host::openHost(VORLEN_MODULE_PATH);
    if (!host) __builtin_trap();  // the module must load for the target to mean anything
    return *host;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vorlen::cli;
    const std::string text(reinterpret_cast<const char*>(data), size);
    Scene scene;
    try {
        scene = readSceneText(text, "fuzz/scene.json");
    } catch (const InputError&) {
        return 0;
    }
    vorlen::host::Host& host = sharedHost();
    static const std::vector<ParamInfo> catalog = paramCatalog(host);
    LayerIds layers;
    for (size_t i = 0; i < scene.layers.size(); ++i)
        layers[scene.layers[i].name] = static_cast<int32_t>(i + 1);
    for (const ParamSetting& setting : scene.params) {
        try {
            applyParamSetting(host, catalog, layers, setting);
        } catch (const InputError&) {
        }
    }
    return 0;
}
