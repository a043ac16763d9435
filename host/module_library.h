// Loading a module file into the process, one small file per system (module_library_posix.cpp with
// dlopen, module_library_windows.cpp with LoadLibrary); the host's commands are in module_library.cpp.
#pragma once

#include <string>

namespace vorlen::host {

// The loaded file, or null with the system's reason in `error`.
void* openModuleLibrary(const std::string& path, std::string* error);
// An exported entry by name, or null.
void* moduleSymbol(void* library, const char* name);
void closeModuleLibrary(void* library);

}  // namespace vorlen::host
