// The scripted input of `vorlen panel`, as written on the command line: clicks and drags in
// control pixels, colour-picker answers and the frame shown. Each parser throws InputError
// naming the bad argument and what it takes.
#pragma once

#include <cstdint>
#include <string>

#include "aesdk/aesdk.h"
#include "host/panel.h"

namespace vorlen::cli {

struct ScriptedEvent {
    bool drag = false;
    int32_t x = 0, y = 0;
    int32_t clicks = 1;
    A_long modifiers = PF_Mod_NONE;
};

// "click:X,Y[,ctrl][,double]" or "drag:X,Y", X and Y within ±kMaxControlPixel.
ScriptedEvent parseEvent(const std::string& spec);
constexpr double kMaxControlPixel = 10000;

// "R,G,B" with each channel 0 to 1, or "cancel".
host::PickerAnswer parsePick(const std::string& spec);

// A finite frame from 0 to 10,000,000.
void checkPanelFrame(double frame);

}  // namespace vorlen::cli
