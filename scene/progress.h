// A one-line progress bar on a terminal: frames done, frames per second, time left.
// Silent when stderr is not a terminal (logs, pipes, tests) or when asked to be quiet.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace vorlen::scene {

struct Progress {
    bool shown = false;
    int total = 0;
    int done = 0;
    std::chrono::steady_clock::time_point start;
    std::FILE* stream = nullptr;
};

Progress startProgress(int totalFrames, bool quiet);
void advanceProgress(Progress& progress);  // one more frame finished
void finishProgress(Progress& progress);   // ends the line so later output starts clean

// "37/90 [=====>      ] 4.2 fps, 12s left", fitted to width characters.
std::string progressLine(int done, int total, double seconds, int width);

}  // namespace vorlen::scene
