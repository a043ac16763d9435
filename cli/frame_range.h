// Frame lists as users write them: "12", "0-99", "0-99x3", and comma lists of those.
#pragma once

#include <string>
#include <vector>

namespace vorlen::cli {

// The frames in the order written, each once. Throws InputError naming the bad part.
std::vector<int> parseFrameList(const std::string& text);

// Frames first to last (inclusive), for a composition's whole duration.
std::vector<int> frameSpan(int first, int last);

}  // namespace vorlen::cli
