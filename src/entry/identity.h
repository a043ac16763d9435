// Who the effect is: one value each, shared by the PiPL, registration and about.
#pragma once

#include "aesdk/aesdk.h"

namespace vorlen {

inline constexpr const char* kDisplayName = "Vorlen";
// The host recognises the effect in saved projects by this name, so changing it cuts existing
// projects off from the effect.
inline constexpr const char* kMatchName = "Nubra_Vorlen";
inline constexpr const char* kCategory = "Simulation";
inline constexpr const char* kEntryPointName = "EffectMain";
inline constexpr const char* kDescription = "Layer-driven particle system. Brightness controls emission.";
// The about text uses these two, while kEffectVersion repeats the 2 and 0 by hand; change them
// together.
inline constexpr int kMajorVersion = 2;
inline constexpr int kMinorVersion = 0;
inline constexpr A_u_long kEffectVersion = PF_VERSION(2, 0, 0, PF_Stage_DEVELOP, 1);  // 0x00100001
inline constexpr A_long kOutFlags = PF_OutFlag_NON_PARAM_VARY | PF_OutFlag_CUSTOM_UI |
                                    PF_OutFlag_DEEP_COLOR_AWARE |
                                    PF_OutFlag_SEND_UPDATE_PARAMS_UI;  // 0x06008004
inline constexpr A_long kOutFlags2 = PF_OutFlag2_I_USE_3D_CAMERA | PF_OutFlag2_DEPENDS_ON_UNREFERENCED_MASKS |
                                     PF_OutFlag2_SUPPORTS_THREADED_RENDERING;  // 0x08080002
inline constexpr A_long kSdkVersionMajor = 13;
inline constexpr A_long kSdkVersionMinor = 28;
inline constexpr A_long kReservedInfo = 8;

// Changing the version or a flag stops the build until the number here is changed too. For the
// version, 2 shifted left by 19 bits gives 0x00100000 and build 1 adds the last digit.
static_assert(kEffectVersion == 0x00100001);
static_assert(kOutFlags == 0x06008004);
static_assert(kOutFlags2 == 0x08080002);

}  // namespace vorlen
