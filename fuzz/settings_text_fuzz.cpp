// The "Settings" text of the frei0r plug-in and the OBS filter comes from project files users share
// (.mlt, .kdenlive, OBS scene collections):
// any bytes, in the NAME=VALUE or the JSON form, must end in settings and one printable line per
// bad item, never a crash, a hang or an exception out of the reader.
#include <cstdint>
#include <string>

#include "hostkit/settings_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const vorlen::hostkit::SettingsText settings = vorlen::hostkit::readSettingsText(text);
    for (const std::string& error : settings.errors)
        for (const char c : error)
            if (c == '\n' || c == '\033' || c == '\a') __builtin_trap();  // a message reaching a terminal raw
    return 0;
}
