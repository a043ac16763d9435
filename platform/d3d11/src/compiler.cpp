// D3DCompile on shaderc: HLSL compute kernels to SPIR-V.
#include <d3dcompiler.h>
#include <shaderc/shaderc.h>

#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "switches.h"

namespace d3d11standin {
namespace {

// Final, and every blob in this file is made by makeBlob, which is what lets the ID3D10Blob
// methods below cast `this` straight down to Blob.
struct Blob final : ID3D10Blob {
    std::vector<unsigned char> bytes;
};

// Copies the bytes, so the source may be freed afterwards. The new blob carries one reference,
// which passes to the caller. Running out of memory, whether for the object or for its bytes,
// comes back as null and not as an exception.
ID3DBlob* makeBlob(const void* data, size_t size) {
    auto* blob = new (std::nothrow) Blob;
    if (!blob) return nullptr;
    try {
        blob->bytes.assign(static_cast<const unsigned char*>(data),
                           static_cast<const unsigned char*>(data) + size);
    } catch (...) {
        // Drops the only reference, which frees the half-made blob.
        blob->Release();
        return nullptr;
    }
    return blob;
}

// Error and warning text ends in a zero, as Direct3D's does.
void giveText(ID3DBlob** out, std::string_view text) {
    // Empty text makes no blob, so a compile without warnings leaves the caller's pointer at the
    // null D3DCompile gave it.
    if (!out || text.empty()) return;
    // A string_view need not end in a zero; the copy does, and the + 1 below takes that zero into
    // the blob. "abc" gives a blob of 4 bytes.
    std::string terminated(text);
    *out = makeBlob(terminated.c_str(), terminated.size() + 1);
}

// Compute targets of shader model 5 ("cs_5_0"); nothing else is offered.
bool computeTarget(const char* target) { return target && std::strncmp(target, "cs_5_", 5) == 0; }

// Returns options the caller must release, or null when shaderc cannot create them. Of the flags
// only D3DCOMPILE_SKIP_OPTIMIZATION has an effect; the optimization level flags do not change the
// result.
shaderc_compile_options_t makeOptions(const D3D_SHADER_MACRO* defines, UINT flags) {
    shaderc_compile_options_t options = shaderc_compile_options_initialize();
    if (!options) return nullptr;
    shaderc_compile_options_set_source_language(options, shaderc_source_language_hlsl);
    shaderc_compile_options_set_target_env(options, shaderc_target_env_vulkan,
                                           shaderc_env_version_vulkan_1_0);
    shaderc_compile_options_set_optimization_level(options, (flags & D3DCOMPILE_SKIP_OPTIMIZATION)
                                                                ? shaderc_optimization_level_zero
                                                                : shaderc_optimization_level_performance);
    // Without I/O mapping the binding bases are ignored and b0, t0 and u0 would all land on binding 0.
    shaderc_compile_options_set_hlsl_io_mapping(options, true);
    shaderc_compile_options_set_auto_bind_uniforms(options, true);
    // Each register kind gets its own range of 16 bindings: b1 becomes binding 1, t2 becomes 18
    // and u0 becomes 32. writeDescriptors in context.cpp adds the slot to a base for each kind, so
    // those bases must match these three, or shaders would read the wrong buffers.
    shaderc_compile_options_set_binding_base(options, shaderc_uniform_kind_buffer, 0);
    shaderc_compile_options_set_binding_base(options, shaderc_uniform_kind_texture, 16);
    shaderc_compile_options_set_binding_base(options, shaderc_uniform_kind_unordered_access_view, 32);
    // The list ends at the first entry whose Name is null, and a null list defines nothing. A null
    // Definition defines the macro as empty text.
    for (const D3D_SHADER_MACRO* m = defines; m && m->Name; ++m) {
        const char* value = m->Definition ? m->Definition : "";
        shaderc_compile_options_add_macro_definition(options, m->Name, std::strlen(m->Name), value,
                                                     std::strlen(value));
    }
    return options;
}

}  // namespace
}  // namespace d3d11standin

using namespace d3d11standin;

LPVOID ID3D10Blob::GetBufferPointer() { return static_cast<Blob*>(this)->bytes.data(); }
SIZE_T ID3D10Blob::GetBufferSize() { return static_cast<Blob*>(this)->bytes.size(); }

// Checks the arguments, compiles with shaderc and copies the SPIR-V and any message into blobs.
// `code` is required and `errorMessages` is optional.
HRESULT WINAPI D3DCompile(const void* data, SIZE_T dataSize, const char* sourceName,
                          const D3D_SHADER_MACRO* defines, ID3DInclude* include, const char* entryPoint,
                          const char* target, UINT flags1, UINT, ID3DBlob** code, ID3DBlob** errorMessages) {
    // Both outputs are cleared before any check, so a caller can test or release them after every
    // kind of failure.
    if (code) *code = nullptr;
    if (errorMessages) *errorMessages = nullptr;
    if (!data || !entryPoint || !code || include) return E_INVALIDARG;
    const char* name = sourceName ? sourceName : "source";
    if (!computeTarget(target)) {
        giveText(errorMessages,
                 std::string(name) + ": error: unsupported target " + (target ? target : "(null)"));
        return E_INVALIDARG;
    }
    // Tested after the arguments, so a bad call still gets E_INVALIDARG while the forced failure
    // is switched on.
    if (failureForced("compile")) {
        giveText(errorMessages, std::string(name) + ": error: compilation refused by VORLEN_D3D11_FAIL");
        return E_FAIL;
    }
    shaderc_compiler_t compiler = shaderc_compiler_initialize();
    shaderc_compile_options_t options = makeOptions(defines, flags1);
    // Either one may have failed alone, so only the one that exists is released.
    if (!compiler || !options) {
        if (options) shaderc_compile_options_release(options);
        if (compiler) shaderc_compiler_release(compiler);
        return E_OUTOFMEMORY;
    }
    shaderc_compilation_result_t result =
        shaderc_compile_into_spv(compiler, static_cast<const char*>(data), dataSize, shaderc_compute_shader,
                                 name, entryPoint, options);
    // Stays E_FAIL when shaderc returns no result or reports an error. If compilation worked but
    // the blob could not be made, the code becomes E_OUTOFMEMORY.
    HRESULT hr = E_FAIL;
    if (result && shaderc_result_get_compilation_status(result) == shaderc_compilation_status_success) {
        *code = makeBlob(shaderc_result_get_bytes(result), shaderc_result_get_length(result));
        hr = *code ? S_OK : E_OUTOFMEMORY;
    }
    // Runs after success as well, because that is how warnings reach the caller. The text belongs
    // to the result, so it has to be copied before the release.
    if (result) {
        const char* text = shaderc_result_get_error_message(result);
        giveText(errorMessages, text ? text : "");
        shaderc_result_release(result);
    }
    shaderc_compile_options_release(options);
    shaderc_compiler_release(compiler);
    return hr;
}
