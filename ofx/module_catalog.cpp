#include "module_catalog.h"

#include "hostkit/effect.h"
#include "hostkit/module_file.h"
#include "scene/input_error.h"
#include "suites.h"

namespace vorlen::ofx {

host::HostPtr openModuleHost(std::string* path) {
    // Beside the bundle's binary, at the top of the build tree (three folders above
    // Contents/Linux-x86-64), where the package installs it (/usr/OFX/Plugins/... to /usr/lib/vorlen),
    // or where this build installs it under another prefix.
    bool found = false;
    *path = hostkit::moduleFile({".", "../../..", "../../../../../lib/vorlen", VORLEN_INSTALLED_MODULE_DIR},
                                &found);
    if (!found) throw Failure("the effect module is missing: " + *path);
    std::string error;
    hostkit::OpenedEffect opened = hostkit::openEffect(*path, &error);
    if (!opened.host) throw Failure(error);
    return std::move(opened.host);
}

namespace {
Catalog& theCatalog() {
    // Never destroyed: at exit the reference host's own statics may already be gone. Hosts unload
    // the plug-in first (kOfxActionUnload closes the host); a process that just exits needs nothing.
    static Catalog& c = *new Catalog;
    return c;
}
}  // namespace

Catalog& catalog() {
    Catalog& c = theCatalog();
    if (!c.host) {
        c.host = openModuleHost(&c.modulePath);
        c.infos = scene::paramCatalog(*c.host);
        c.params = ofxParams(*c.host);
        c.byName.clear();
        for (const Param& p : c.params) c.byName[p.name] = &p;
    }
    return c;
}

std::mutex& catalogMutex() {
    static std::mutex m;
    return m;
}

void closeCatalog() { theCatalog().host.reset(); }

const scene::ParamInfo& infoOf(const Catalog& c, int32_t id) {
    for (const scene::ParamInfo& i : c.infos)
        if (i.id == id) return i;
    throw Failure("no parameter " + std::to_string(id));
}

std::vector<scene::Preset> presetList() {
    try {
        return scene::loadPresets();
    } catch (const scene::InputError& e) {
        // A broken user preset hides the user's presets, not the shipped ones.
        hostkit::reportLine(messagesOn(nullptr),
                            std::string(e.what()) + "; only the shipped presets are offered");
        std::vector<scene::Preset> shipped;
        for (const scene::EmbeddedPreset& f : scene::shippedPresetFiles())
            shipped.push_back(scene::readPresetText(f.text, f.fileName, false));
        return shipped;
    }
}

}  // namespace vorlen::ofx
