#include <windows.h>

#include "scene/memory_budget.h"

namespace vorlen::scene {

uint64_t processMemoryLimit() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : UINT64_MAX;
}

}  // namespace vorlen::scene
