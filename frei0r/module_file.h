// Where the effect module is: the file VORLEN_MODULE names, else the module next to the
// plug-in, one folder up (the build tree), or in vorlen/ beside the plug-in's folder (installed:
// /usr/lib/frei0r-1/vorlen.so finds /usr/lib/vorlen/Vorlen.so, where the command finds it too).
#pragma once

#include <string>

namespace vorlen::frei0r {

constexpr const char* kModuleVariable = "VORLEN_MODULE";

// The path to load; `found` tells whether the file exists.
std::string moduleFile(bool* found);

}  // namespace vorlen::frei0r
