// Where a user's own presets live: a folder of the user's, which each system names its own way.
#pragma once

#include <filesystem>

namespace vorlen::scene {

// The folder of the user's own presets. Linux: $XDG_DATA_HOME/vorlen/presets (an absolute
// XDG_DATA_HOME only), by default ~/.local/share/vorlen/presets. Windows: %APPDATA%\Vorlen\presets
// (the roaming application data folder); empty, so no user presets, when the system names none.
std::filesystem::path userPresetFolder();

}  // namespace vorlen::scene
