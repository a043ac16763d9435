// Chunks of a frame list for array jobs on a render farm: task INDEX of COUNT renders the
// INDEX-th of COUNT contiguous, nearly equal runs of the list, so the tasks together render
// every frame once whatever COUNT is.
#pragma once

#include <string>
#include <vector>

namespace vorlen::cli {

struct FrameChunk {
    int index = 0;  // 0-based, below count
    int count = 1;
};

// "INDEX/COUNT" as --chunk takes it. Throws InputError naming what is wrong.
FrameChunk parseFrameChunk(const std::string& text);

// The chunk's frames, in list order. The first (size % count) chunks hold one frame more
// than the rest; when count exceeds the list's size the last chunks are empty.
std::vector<int> framesOfChunk(const std::vector<int>& frames, FrameChunk chunk);

}  // namespace vorlen::cli
