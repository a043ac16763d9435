// Linux stand-in for the Direct3D shader compiler: D3DCompile and its blob.
// Compiles HLSL compute kernels to SPIR-V with shaderc; the blob holds the
// SPIR-V words that ID3D11Device::CreateComputeShader accepts.
#pragma once

#include <d3d11.h>

#define D3DCOMPILE_DEBUG 0x00000001u
#define D3DCOMPILE_SKIP_OPTIMIZATION 0x00000004u
#define D3DCOMPILE_OPTIMIZATION_LEVEL0 0x00004000u
#define D3DCOMPILE_OPTIMIZATION_LEVEL1 0x00000000u
#define D3DCOMPILE_OPTIMIZATION_LEVEL2 0x0000C000u
#define D3DCOMPILE_OPTIMIZATION_LEVEL3 0x00008000u

struct ID3D10Blob : IUnknown {
    LPVOID GetBufferPointer();
    SIZE_T GetBufferSize();
};
typedef ID3D10Blob ID3DBlob;

struct D3D_SHADER_MACRO {
    LPCSTR Name;
    LPCSTR Definition;
};

struct ID3DInclude;  // include handlers are not supported: pass nullptr

// Compiles `data` (dataSize bytes, no terminator needed) for a "cs_5_0"-style
// target. On failure *errorMessages (when given) receives the compiler's text,
// zero-terminated; on success it receives warnings, if any.
HRESULT WINAPI D3DCompile(const void* data, SIZE_T dataSize, const char* sourceName,
                          const D3D_SHADER_MACRO* defines, ID3DInclude* include, const char* entryPoint,
                          const char* target, UINT flags1, UINT flags2, ID3DBlob** code,
                          ID3DBlob** errorMessages);
