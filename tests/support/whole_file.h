// Whole files for the programs that compare frames across builds (golden_frames, frei0r_frames,
// ofx_frames): written through a temporary, so a file with its final name is always whole.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vorlen::test {

inline bool writeWholeFile(const std::filesystem::path& path, const std::string& bytes) {
    const std::filesystem::path partial = std::filesystem::path(path).concat(".partial");
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) return false;
    }
    std::error_code ec;
    std::filesystem::rename(partial, path, ec);
    return !ec;
}

// Empty when the file cannot be read.
inline std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace vorlen::test
