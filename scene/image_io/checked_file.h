// Files whose every write is checked to the end, close included: the first failure is kept
// with its reason and reported once, so a full disk never passes for a written image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace vorlen::scene {

struct CheckedOutput {
    std::FILE* file = nullptr;
    std::string path;
    std::string failure;  // the first write's failure ("No space left on device"); empty while all is well

    explicit CheckedOutput(const std::string& path);  // throws InputError when the file cannot be created
    ~CheckedOutput();                                 // an unfinished file is closed and removed
    CheckedOutput(const CheckedOutput&) = delete;
    CheckedOutput& operator=(const CheckedOutput&) = delete;
};

// Writes all bytes; false (and `failure` set) when they did not all reach the file.
bool writeBytes(CheckedOutput& out, const void* data, size_t size);

// Moves to a position from the start; false (and `failure` set) when the move failed, which
// includes writing out what was buffered.
bool seekOutput(CheckedOutput& out, uint64_t position);

// Flushes and closes the file; throws InputError ("cannot write PATH: reason") when any write,
// the flush or the close failed, after removing the partial file.
void finishOutput(CheckedOutput& out);

// Throws InputError for the file with the reason a codec gave, after removing the partial file.
[[noreturn]] void failOutput(CheckedOutput& out, const std::string& reason);

}  // namespace vorlen::scene
