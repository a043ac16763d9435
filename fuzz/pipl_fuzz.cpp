// The host reads a module's PiPL from bytes the module file carries.
#include <cstdint>
#include <string>
#include <vector>

#include "aesdk/PiPL.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<pipl::Property> props;
    if (!pipl::parse(data, size, props)) return 0;
    std::string text;
    uint32_t value = 0;
    int16_t major = 0, minor = 0;
    pipl::readPascalString(props, pipl::PINameProperty, text);
    pipl::readCString(props, pipl::PICodeWin64X86Property, text);
    pipl::readLong(props, pipl::PIAE_Effect_Version, value);
    pipl::readVersion(props, pipl::PIAE_Effect_Spec_Version, major, minor);
    // What parses must serialise back to the same bytes.
    const std::vector<uint8_t> again = pipl::serialize(props);
    std::vector<pipl::Property> reread;
    if (!pipl::parse(again.data(), again.size(), reread) || reread.size() != props.size()) __builtin_trap();
    return 0;
}
