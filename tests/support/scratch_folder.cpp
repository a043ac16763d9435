#include "support/scratch_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace vorlen::test {

std::filesystem::path makeScratchFolder(const std::string& name) {
    const std::string pattern = (std::filesystem::path(testing::TempDir()) / (name + ".XXXXXX")).string();
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    // mkdtemp picks the name and creates the folder in one step, so two runs never share one.
    if (!mkdtemp(path.data()))
        throw std::runtime_error("cannot make a scratch folder " + pattern + ": " + std::strerror(errno));
    return std::filesystem::path(path.data());
}

std::filesystem::path makeScratchFolderForTest() {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "vorlen";
    if (info) name.append("_").append(info->test_suite_name()).append("_").append(info->name());
    // Parameterised names hold '/'.
    for (char& c : name)
        if (c == '/') c = '.';
    return makeScratchFolder(name);
}

}  // namespace vorlen::test
