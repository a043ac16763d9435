/*
 * Turns two environment variables into yes-or-no answers; an unset variable means no.
 */
#include "switches.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace d3d11standin {

bool cpuDeviceAllowed() {
    const char* value = std::getenv("VORLEN_D3D11_ALLOW_CPU_DEVICE");
    return value && std::strcmp(value, "1") == 0;
}

bool failureForced(const char* what) {
    const char* value = std::getenv("VORLEN_D3D11_FAIL");
    if (!value) return false;
    std::string_view rest(value);
    // Entries are compared whole and untrimmed: "device,map" forces map, but "device, map" does
    // not, because its second entry starts with a space.
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        if (rest.substr(0, comma) == what) return true;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace d3d11standin
