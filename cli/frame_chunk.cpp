#include "frame_chunk.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "scene/input_error.h"
#include "scene_names.h"

namespace vorlen::cli {
namespace {

// More tasks than this is surely a typo (and no farm runs that many tasks for one render).
constexpr int kMaxChunkCount = 1'000'000;

[[noreturn]] void badChunk(const std::string& text, const std::string& why) {
    throw InputError("bad --chunk '" + text + "': " + why);
}

// Digits only: a sign, a space or a fraction is not a task number.
bool parseCount(std::string_view digits, int& value) {
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc()) value = kMaxChunkCount + 1;  // only overflow is left: too many digits
    return true;
}

}  // namespace

FrameChunk parseFrameChunk(const std::string& text) {
    const std::string_view all(text);
    const size_t slash = all.find('/');
    FrameChunk chunk;
    if (slash == std::string_view::npos || !parseCount(all.substr(0, slash), chunk.index) ||
        !parseCount(all.substr(slash + 1), chunk.count))
        badChunk(text, "expected INDEX/COUNT in whole numbers, such as 0/4");
    if (chunk.count < 1) badChunk(text, "COUNT must be at least 1");
    if (chunk.count > kMaxChunkCount)
        badChunk(text, "COUNT must be at most " + std::to_string(kMaxChunkCount));
    if (chunk.index >= chunk.count) badChunk(text, "INDEX counts from 0 and must be below COUNT");
    return chunk;
}

std::vector<int> framesOfChunk(const std::vector<int>& frames, FrameChunk chunk) {
    const size_t count = static_cast<size_t>(chunk.count);
    const size_t index = static_cast<size_t>(chunk.index);
    const size_t base = frames.size() / count;
    const size_t longer = frames.size() % count;  // chunks that take one frame more
    const size_t begin = index * base + std::min(index, longer);
    const size_t size = base + (index < longer ? 1 : 0);
    return {frames.begin() + static_cast<std::ptrdiff_t>(begin),
            frames.begin() + static_cast<std::ptrdiff_t>(begin + size)};
}

}  // namespace vorlen::cli
