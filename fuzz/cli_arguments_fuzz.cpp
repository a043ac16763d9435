// The vorlen command's small argument languages: --set NAME=VALUE, --frames lists, output
// patterns, and the panel's --click/--drag/--pick scripts. Each must accept or throw one
// InputError for any text. The first byte picks the parser; the rest is the argument.
#include <cstdint>
#include <string>

#include "frame_range.h"
#include "panel_script.h"
#include "scene/input_error.h"
#include "scene/scene.h"
#include "scene/sequence_pattern.h"
#include "scene_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vorlen::cli;
    if (size < 1) return 0;
    const uint8_t which = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        switch (which % 6) {
            case 0:
                parseSetOption(text);
                break;
            case 1:
                parseFrameList(text);
                break;
            case 2:
                parseEvent("click:" + text);
                break;
            case 3:
                parseEvent("drag:" + text);
                break;
            case 4:
                parsePick(text);
                break;
            case 5:
                if (hasFramePattern(text)) framePath(text, static_cast<int>(which) * 1000);
                break;
        }
    } catch (const InputError&) {
    }
    return 0;
}
