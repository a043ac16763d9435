#include "scene/video_files.h"

#include <algorithm>
#include <array>
#include <filesystem>

namespace vorlen::scene {

bool isVideoPath(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    constexpr std::array<const char*, 7> kVideo{".mp4", ".m4v", ".mov", ".mkv", ".webm", ".avi", ".mxf"};
    return std::find(kVideo.begin(), kVideo.end(), ext) != kVideo.end();
}

}  // namespace vorlen::scene
