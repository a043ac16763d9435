// The module's PiPL, built from the identity table and exported for the host.
#pragma once

#include <cstdint>
#include <vector>

#include "aesdk/PiPL.h"

namespace vorlen {

// The properties in their published order.
std::vector<pipl::Property> piplProperties();

}  // namespace vorlen

extern "C" {
// The PiPL bytes in the host's binary property-list form; `size` receives their length.
__attribute__((visibility("default"))) const unsigned char* VorlenPiPLResource(uint32_t* size);
}
