// Where the effect module is: the file VORLEN_MODULE names, else the module next to the
// plug-in (or one folder up, as in the build tree).
#pragma once

#include <string>

namespace vorlen::frei0r {

constexpr const char* kModuleVariable = "VORLEN_MODULE";

// The path to load; `found` tells whether the file exists.
std::string moduleFile(bool* found);

}  // namespace vorlen::frei0r
