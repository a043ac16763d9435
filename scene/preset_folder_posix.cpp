#include <cstdlib>

#include "scene/preset_folder.h"

namespace vorlen::scene {

std::filesystem::path userPresetFolder() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && *dataHome && std::filesystem::path(dataHome).is_absolute())
        return std::filesystem::path(dataHome) / "vorlen" / "presets";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : ".") / ".local" / "share" / "vorlen" / "presets";
}

}  // namespace vorlen::scene
