// The stand-in's own environment switches, read at every call so tests can flip them.
#pragma once

namespace d3d11standin {

// VORLEN_D3D11_ALLOW_CPU_DEVICE=1: a CPU-type Vulkan device (lavapipe) counts as hardware.
bool cpuDeviceAllowed();

// VORLEN_D3D11_FAIL holds a comma-separated subset of device, compile, shader, buffer, map.
bool failureForced(const char* what);

}  // namespace d3d11standin
