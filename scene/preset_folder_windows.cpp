#include <windows.h>
// After windows.h, which it needs.
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "host/windows_text.h"
#include "scene/preset_folder.h"

namespace vorlen::scene {
namespace {

// The roaming application data folder; APPDATA when the shell cannot say (a service account,
// a stripped-down system).
std::wstring roamingAppData() {
    PWSTR known = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &known))) {
        std::wstring folder(known);
        CoTaskMemFree(known);
        if (!folder.empty()) return folder;
    } else {
        CoTaskMemFree(known);
    }
    const DWORD size = GetEnvironmentVariableW(L"APPDATA", nullptr, 0);
    if (size == 0) return {};
    std::wstring folder(size, L'\0');
    const DWORD used = GetEnvironmentVariableW(L"APPDATA", folder.data(), size);
    folder.resize(used < size ? used : 0);
    return folder;
}

}  // namespace

std::filesystem::path userPresetFolder() {
    const std::wstring appData = roamingAppData();
    // A relative folder would be taken from the host's current folder: none rather than that.
    if (appData.empty() || !std::filesystem::path(appData).is_absolute()) return {};
    // Through UTF-8 as every other path of ours, so that a user name outside the code page survives.
    const std::string folder = host::utf8Text(appData) + "\\Vorlen\\presets";
    return std::filesystem::path(std::u8string(folder.begin(), folder.end()));
}

}  // namespace vorlen::scene
