// Where the effect module is, seen from the bundle's binary: the file VORLEN_MODULE names, else
// the module beside the binary, at the top of the build tree (three folders above the bundle's
// Contents/Linux-x86-64), or installed (/usr/OFX/Plugins/... finds /usr/lib/vorlen/Vorlen.so,
// where the command finds it too).
#pragma once

#include <string>

namespace vorlen::ofx {

constexpr const char* kModuleVariable = "VORLEN_MODULE";

// The path to load; `found` tells whether the file exists.
std::string moduleFile(bool* found);

}  // namespace vorlen::ofx
