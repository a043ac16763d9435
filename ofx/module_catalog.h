// The effect module as the plug-in reads it once: a reference host opened on it, its parameter
// catalog and their OpenFX forms, and the presets. Describing, presets and custom interpolation
// use the catalog's host; renders borrow their own hosts (host_pool.h).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/reference_host.h"
#include "param_map.h"
#include "scene/param_catalog.h"
#include "scene/presets.h"

namespace vorlen::ofx {

struct Catalog {
    std::string modulePath;
    host::HostPtr host;  // its values change under interpolation and presets: hold catalogMutex()
    std::vector<scene::ParamInfo> infos;
    std::vector<Param> params;
    std::map<std::string, const Param*> byName;
};

// A new reference host with the module loaded; throws a Failure when the module is missing or
// does not load. `path` receives the module's path.
host::HostPtr openModuleHost(std::string* path);

// The catalog, opened on first use (and again after closeCatalog). Hold catalogMutex() while calling.
Catalog& catalog();
std::mutex& catalogMutex();
// Closes the catalog's host (the host unloads the plug-in).
void closeCatalog();

const scene::ParamInfo& infoOf(const Catalog& c, int32_t id);

// The shipped presets and the user's; a broken user preset leaves the shipped ones.
std::vector<scene::Preset> presetList();

}  // namespace vorlen::ofx
