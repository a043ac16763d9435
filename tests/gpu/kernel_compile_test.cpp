// The kernel text compiles as HLSL for a cs_5_0 compute target, its SPIR-V
// validates, its registers land on distinct bindings, and every float operation
// is exempt from contraction (a fused multiply-add would break agreement with the CPU).
#include <d3dcompiler.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <spirv-tools/libspirv.hpp>
#include <string>
#include <vector>

#include "raster/gpu/kernel_source.h"

namespace vorlen {
namespace {

// Returns an empty vector when no code comes back. The failed expectation here does not stop the
// test, so the caller must assert that the result is not empty before using it. The words are
// copied out because the blob is released before the return.
std::vector<uint32_t> compileKernel(UINT flags) {
    ID3DBlob* code = nullptr;
    ID3DBlob* errors = nullptr;
    const HRESULT hr = D3DCompile(kernelSource, kernelSourceSize, "VorlenKernel", nullptr, nullptr, "CSMain",
                                  "cs_5_0", flags, 0, &code, &errors);
    // The text must be copied before the blob goes: the expectation below still prints it after
    // the release.
    std::string message = errors ? static_cast<const char*>(errors->GetBufferPointer()) : "";
    if (errors) errors->Release();
    EXPECT_TRUE(SUCCEEDED(hr)) << message;
    if (!code) return {};
    // SPIR-V is a stream of 32-bit words, while the blob reports its size in bytes.
    std::vector<uint32_t> words(code->GetBufferSize() / 4);
    std::memcpy(words.data(), code->GetBufferPointer(), words.size() * 4);
    code->Release();
    return words;
}

TEST(KernelSource, CompilesToValidSpirvWithDistinctBindingsAndNoContraction) {
    const std::vector<uint32_t> spirv = compileKernel(D3DCOMPILE_OPTIMIZATION_LEVEL3);
    ASSERT_FALSE(spirv.empty());

    spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_0);
    std::string diagnostics;
    tools.SetMessageConsumer(
        [&](spv_message_level_t, const char*, const spv_position_t&, const char* message) {
            diagnostics += message;
            diagnostics += '\n';
        });
    EXPECT_TRUE(tools.Validate(spirv)) << diagnostics;

    std::string text;
    ASSERT_TRUE(tools.Disassemble(spirv, &text, SPV_BINARY_TO_TEXT_OPTION_NONE));
    // Result ids of float arithmetic, and the ids decorated NoContraction.
    std::map<std::string, std::string> arithmetic;  // id -> instruction
    std::set<std::string> exempt;
    std::map<std::string, int> bindings;  // variable id -> binding
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        // The last line may lack a newline: `find` then gives npos, `substr` stops at the end of
        // the text, and `start` moves there to end the loop.
        start = end == std::string::npos ? text.size() : end + 1;
        char id[64], op[64];
        int binding = 0;
        // The width 63 leaves one byte of each array for the terminating NUL. Lines without a
        // result id do not match both fields and are skipped.
        if (std::sscanf(line.c_str(), " %63s = %63s", id, op) == 2 &&
            (!std::strcmp(op, "OpFAdd") || !std::strcmp(op, "OpFSub") || !std::strcmp(op, "OpFMul") ||
             !std::strcmp(op, "OpFDiv") || !std::strcmp(op, "OpDot")))
            arithmetic[id] = line;
        // `sscanf` returns 1 as soon as the id is read, so a line that decorates an id with
        // Binding would pass as well. The search for the word rules those out.
        if (std::sscanf(line.c_str(), " OpDecorate %63s NoContraction", id) == 1 &&
            line.find("NoContraction") != std::string::npos)
            exempt.insert(id);
        if (std::sscanf(line.c_str(), " OpDecorate %63s Binding %d", id, &binding) == 2)
            bindings[id] = binding;
    }
    // Without a minimum, a disassembly the patterns no longer match would leave the map empty and
    // the next loop would pass without checking anything.
    EXPECT_GT(arithmetic.size(), 50u);
    for (const auto& [id, line] : arithmetic) EXPECT_TRUE(exempt.count(id)) << line << " may be contracted";

    std::set<int> used;
    for (const auto& [id, binding] : bindings) used.insert(binding);
    // All three registers have index 0, so if two of them shared a binding the set would be
    // smaller.
    EXPECT_EQ(used, (std::set<int>{0, 16, 32}));  // b0, t0, u0
}

TEST(KernelSource, CompilerReportsErrorsAndRefusesOtherTargets) {
    const char broken[] = "[numthreads(1,1,1)] void CSMain() { undefinedThing = 1; }";
    ID3DBlob* code = nullptr;
    ID3DBlob* errors = nullptr;
    // The size leaves out the NUL that ends the array.
    EXPECT_TRUE(FAILED(D3DCompile(broken, sizeof broken - 1, "Broken", nullptr, nullptr, "CSMain", "cs_5_0",
                                  0, 0, &code, &errors)));
    EXPECT_EQ(code, nullptr);
    ASSERT_NE(errors, nullptr);
    EXPECT_NE(std::string(static_cast<const char*>(errors->GetBufferPointer())).find("undefinedThing"),
              std::string::npos);
    errors->Release();

    // The pointer still names the released blob, so it is cleared before it is passed again.
    errors = nullptr;
    EXPECT_TRUE(FAILED(D3DCompile(kernelSource, kernelSourceSize, "VorlenKernel", nullptr, nullptr, "CSMain",
                                  "ps_5_0", 0, 0, &code, &errors)));
    EXPECT_EQ(code, nullptr);
    if (errors) errors->Release();
}

}  // namespace
}  // namespace vorlen
