// Process-wide state of the module: the AEGP plug-in id from global setup.
#pragma once

#include <atomic>

#include "aesdk/aesdk.h"

namespace vorlen {

// Written at global setup, then only read; 0 until then and under Premiere Pro.
extern std::atomic<AEGP_PluginID> aegpPluginId;

inline bool isPremiereHost(const PF_InData& in) { return in.appl_id == kPremiereApplId; }

// AEGP look-ups that take a plug-in id run only outside Premiere and after registration.
inline bool canUseAegpWithPluginId(const PF_InData& in) {
    return !isPremiereHost(in) && aegpPluginId.load() != 0;
}

}  // namespace vorlen
