// Linux stand-in for the slice of Direct3D 11 the GPU compute backend calls,
// with the names and call shapes of the real interface so that the backend's
// source compiles unchanged against the Windows headers. Implemented on Vulkan
// compute (see platform/d3d11/src).
//
// Scope: structured buffers (constant, shader-resource, unordered-access and
// staging), buffer views, compute shaders made from D3DCompile's output, one
// immediate context per device with slots 0..3 of each binding kind, Dispatch,
// CopyResource, Map/Unmap of staging buffers. Work is submitted and finished
// within each call, so a Map after CopyResource sees the copied bytes.
//
// Device choice: like D3D_DRIVER_TYPE_HARDWARE, only GPU-type Vulkan devices are
// accepted, unless VORLEN_D3D11_ALLOW_CPU_DEVICE=1 admits a CPU device (Mesa's
// lavapipe). VORLEN_D3D11_FAIL=device,compile,shader,buffer,map (any subset)
// makes the named calls fail; both variables are read at every call.
#pragma once

#include <windows.h>

#include <atomic>

#define D3D11_SDK_VERSION 7u
#define DXGI_ERROR_UNSUPPORTED static_cast<HRESULT>(0x887A0004u)

// Reference counted like COM objects: the last Release frees the object.
struct IUnknown {
    ULONG AddRef();
    ULONG Release();

  protected:
    IUnknown() = default;
    virtual ~IUnknown() = default;
    IUnknown(const IUnknown&) = delete;
    IUnknown& operator=(const IUnknown&) = delete;

  private:
    std::atomic<ULONG> refs_{1};
};

struct IDXGIAdapter;  // adapters are not modelled: pass nullptr for the default one
struct ID3D11ClassLinkage;
struct ID3D11ClassInstance;

enum D3D_DRIVER_TYPE {
    D3D_DRIVER_TYPE_UNKNOWN = 0,
    D3D_DRIVER_TYPE_HARDWARE = 1,
    D3D_DRIVER_TYPE_REFERENCE = 2,
    D3D_DRIVER_TYPE_NULL = 3,
    D3D_DRIVER_TYPE_SOFTWARE = 4,
    D3D_DRIVER_TYPE_WARP = 5,
};

enum D3D_FEATURE_LEVEL {
    D3D_FEATURE_LEVEL_10_0 = 0xa000,
    D3D_FEATURE_LEVEL_10_1 = 0xa100,
    D3D_FEATURE_LEVEL_11_0 = 0xb000,
    D3D_FEATURE_LEVEL_11_1 = 0xb100,
};

enum DXGI_FORMAT { DXGI_FORMAT_UNKNOWN = 0 };

enum D3D11_USAGE {
    D3D11_USAGE_DEFAULT = 0,
    D3D11_USAGE_IMMUTABLE = 1,
    D3D11_USAGE_DYNAMIC = 2,
    D3D11_USAGE_STAGING = 3,
};

enum D3D11_BIND_FLAG {
    D3D11_BIND_CONSTANT_BUFFER = 0x4,
    D3D11_BIND_SHADER_RESOURCE = 0x8,
    D3D11_BIND_UNORDERED_ACCESS = 0x80,
};

enum D3D11_CPU_ACCESS_FLAG {
    D3D11_CPU_ACCESS_WRITE = 0x10000,
    D3D11_CPU_ACCESS_READ = 0x20000,
};

enum D3D11_RESOURCE_MISC_FLAG { D3D11_RESOURCE_MISC_BUFFER_STRUCTURED = 0x40 };

enum D3D11_SRV_DIMENSION { D3D11_SRV_DIMENSION_UNKNOWN = 0, D3D11_SRV_DIMENSION_BUFFER = 1 };
enum D3D11_UAV_DIMENSION { D3D11_UAV_DIMENSION_UNKNOWN = 0, D3D11_UAV_DIMENSION_BUFFER = 1 };

enum D3D11_MAP {
    D3D11_MAP_READ = 1,
    D3D11_MAP_WRITE = 2,
    D3D11_MAP_READ_WRITE = 3,
    D3D11_MAP_WRITE_DISCARD = 4,
    D3D11_MAP_WRITE_NO_OVERWRITE = 5,
};

struct D3D11_BUFFER_DESC {
    UINT ByteWidth;
    D3D11_USAGE Usage;
    UINT BindFlags;
    UINT CPUAccessFlags;
    UINT MiscFlags;
    UINT StructureByteStride;
};

struct D3D11_SUBRESOURCE_DATA {
    const void* pSysMem;
    UINT SysMemPitch;
    UINT SysMemSlicePitch;
};

struct D3D11_BUFFER_SRV {
    union {
        UINT FirstElement;
        UINT ElementOffset;
    };
    union {
        UINT NumElements;
        UINT ElementWidth;
    };
};

struct D3D11_SHADER_RESOURCE_VIEW_DESC {
    DXGI_FORMAT Format;
    D3D11_SRV_DIMENSION ViewDimension;
    union {
        D3D11_BUFFER_SRV Buffer;
    };
};

struct D3D11_BUFFER_UAV {
    UINT FirstElement;
    UINT NumElements;
    UINT Flags;
};

struct D3D11_UNORDERED_ACCESS_VIEW_DESC {
    DXGI_FORMAT Format;
    D3D11_UAV_DIMENSION ViewDimension;
    union {
        D3D11_BUFFER_UAV Buffer;
    };
};

struct D3D11_MAPPED_SUBRESOURCE {
    void* pData;
    UINT RowPitch;
    UINT DepthPitch;
};

struct ID3D11DeviceChild : IUnknown {};
struct ID3D11Resource : ID3D11DeviceChild {};
struct ID3D11Buffer : ID3D11Resource {};
struct ID3D11View : ID3D11DeviceChild {};
struct ID3D11ShaderResourceView : ID3D11View {};
struct ID3D11UnorderedAccessView : ID3D11View {};
struct ID3D11ComputeShader : ID3D11DeviceChild {};

struct ID3D11DeviceContext : ID3D11DeviceChild {
    void CSSetShader(ID3D11ComputeShader* shader, ID3D11ClassInstance* const* classInstances,
                     UINT numClassInstances);
    void CSSetConstantBuffers(UINT startSlot, UINT numBuffers, ID3D11Buffer* const* buffers);
    void CSSetShaderResources(UINT startSlot, UINT numViews, ID3D11ShaderResourceView* const* views);
    void CSSetUnorderedAccessViews(UINT startSlot, UINT numUAVs, ID3D11UnorderedAccessView* const* views,
                                   const UINT* initialCounts);
    void Dispatch(UINT groupsX, UINT groupsY, UINT groupsZ);
    void CopyResource(ID3D11Resource* dst, ID3D11Resource* src);
    HRESULT Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP mapType, UINT mapFlags,
                D3D11_MAPPED_SUBRESOURCE* mapped);
    void Unmap(ID3D11Resource* resource, UINT subresource);
};

struct ID3D11Device : IUnknown {
    HRESULT CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                         ID3D11Buffer** buffer);
    HRESULT CreateShaderResourceView(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                     ID3D11ShaderResourceView** view);
    HRESULT CreateUnorderedAccessView(ID3D11Resource* resource, const D3D11_UNORDERED_ACCESS_VIEW_DESC* desc,
                                      ID3D11UnorderedAccessView** view);
    HRESULT CreateComputeShader(const void* bytecode, SIZE_T bytecodeLength, ID3D11ClassLinkage* classLinkage,
                                ID3D11ComputeShader** shader);
};

HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software,
                                 UINT flags, const D3D_FEATURE_LEVEL* featureLevels, UINT numFeatureLevels,
                                 UINT sdkVersion, ID3D11Device** device, D3D_FEATURE_LEVEL* featureLevel,
                                 ID3D11DeviceContext** immediateContext);
