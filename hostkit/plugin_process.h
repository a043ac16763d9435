// What a plug-in asks of the process it is loaded into, one small file per system
// (plugin_process_posix.cpp, plugin_process_windows.cpp).
#pragma once

#include <cstdint>
#include <filesystem>

namespace vorlen::hostkit {

// The folder of the plug-in file (shared object or DLL) this library is linked into; "." when the
// system cannot tell.
std::filesystem::path pluginFolder();
// Whether a library loaded into the host program exports `name` (tells which host loaded us).
bool processExports(const char* name);
// The machine's physical memory in bytes; 0 when the system cannot tell.
uint64_t physicalMemoryBytes();

}  // namespace vorlen::hostkit
