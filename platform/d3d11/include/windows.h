// Linux stand-in for the few Windows types and calls the GPU backend uses.
// On Windows the system's <windows.h> is used instead; keep the names identical.
#pragma once

#include <cstddef>
#include <cstdint>

typedef int32_t HRESULT;  // 32-bit as on Windows, whatever the size of long
typedef uint32_t UINT;
typedef uint32_t ULONG;
typedef int32_t BOOL;
typedef unsigned char BYTE;
typedef size_t SIZE_T;
typedef void* LPVOID;
typedef const char* LPCSTR;
typedef void* HMODULE;

#define WINAPI

#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

#define S_OK static_cast<HRESULT>(0)
#define S_FALSE static_cast<HRESULT>(1)
#define E_NOTIMPL static_cast<HRESULT>(0x80004001u)
#define E_FAIL static_cast<HRESULT>(0x80004005u)
#define E_OUTOFMEMORY static_cast<HRESULT>(0x8007000Eu)
#define E_INVALIDARG static_cast<HRESULT>(0x80070057u)

// Debug output: the line goes to the sink installed with setDebugOutputSink
// (standin_debug_output.h), or nowhere, as on Windows without a debugger.
void OutputDebugStringA(LPCSTR text);
