// Where OutputDebugStringA's text goes in the Linux stand-in. Only the module's
// exported sink setter calls this; Windows has its own debug-output service.
#pragma once

namespace d3d11standin {

using DebugOutputSink = void (*)(const char* line, void* user);

// Installs (or, with nullptr, removes) the process-wide receiver of debug output.
void setDebugOutputSink(DebugOutputSink sink, void* user);

}  // namespace d3d11standin
