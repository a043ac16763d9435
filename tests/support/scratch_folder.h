// Folders for a test's files. Several runs of the same test can be under way at once on one
// machine (a suite run beside a loop of one test, two checkouts' builds), so a folder named only
// after the test would be shared: one run's clean-up or output would land in the other's files.
#pragma once

#include <filesystem>
#include <string>

namespace vorlen::test {

// A new empty folder under the test temporary folder whose name starts with `name`; no other call,
// in this process or another, gets the same one.
std::filesystem::path makeScratchFolder(const std::string& name);

// The same, named after the running test ("Suite_Name").
std::filesystem::path makeScratchFolderForTest();

}  // namespace vorlen::test
