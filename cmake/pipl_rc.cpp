// Writes the module's PiPL as a Windows resource script: resource 16000 of type
// PiPL holding the same bytes the module exports, as 16-bit words.
#include <cstdio>

#include "entry/pipl.h"

int main() {
    uint32_t size = 0;
    const unsigned char* bytes = VorlenPiPLResource(&size);
    if (!bytes || size % 2 != 0) return 1;
    std::printf("// Generated from the module's PiPL table; do not edit.\n16000 PiPL\nBEGIN\n");
    for (uint32_t i = 0; i < size; i += 2) {
        const unsigned word = bytes[i] | (unsigned{bytes[i + 1]} << 8);
        std::printf("%s0x%04X%s", i % 16 == 0 ? "    " : "", word,
                    i + 2 == size  ? "\n"
                    : i % 16 == 14 ? ",\n"
                                   : ", ");
    }
    std::printf("END\n");
    return 0;
}
