// The module's door to the debug-output stand-in: a host on Linux installs the
// receiver of the GPU backend's log lines here (Windows has its own debugger
// output, so the Windows build carries no such entry).
#if !defined(_WIN32)
#include <standin_debug_output.h>

extern "C" __attribute__((visibility("default"))) void VorlenSetDebugOutputSink(void (*sink)(const char* line,
                                                                                             void* user),
                                                                                void* user) {
    d3d11standin::setDebugOutputSink(sink, user);
}
#endif
