// Where the effect module is: the file VORLEN_MODULE names, else the module in one of the
// folders a front end names relative to its own plug-in file (the build tree, and where the
// package installs the module beside the command: /usr/lib/vorlen/Vorlen.so).
#pragma once

#include <string>
#include <vector>

namespace vorlen::hostkit {

constexpr const char* kModuleVariable = "VORLEN_MODULE";

// The path to load; `found` tells whether the file exists. `folders` are relative to the folder
// of the plug-in file this library is linked into, tried in order.
std::string moduleFile(const std::vector<std::string>& folders, bool* found);

}  // namespace vorlen::hostkit
