// OutputDebugStringA: hands each line to the sink the host installed, if any.
#include <standin_debug_output.h>
#include <windows.h>

#include <mutex>

namespace d3d11standin {
namespace {

std::mutex g_sinkMutex;
DebugOutputSink g_sink = nullptr;
void* g_user = nullptr;

}  // namespace

void setDebugOutputSink(DebugOutputSink sink, void* user) {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    g_sink = sink;
    g_user = user;
}

}  // namespace d3d11standin

void OutputDebugStringA(LPCSTR text) {
    using namespace d3d11standin;
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    if (g_sink && text) g_sink(text, g_user);
}
