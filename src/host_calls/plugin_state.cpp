/*
 * Defines the process-wide AEGP plug-in id, which starts at 0.
 */
#include "host_calls/plugin_state.h"

namespace vorlen {

std::atomic<AEGP_PluginID> aegpPluginId{0};

}  // namespace vorlen
