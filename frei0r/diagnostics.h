// The plug-in's only output besides frames: one line on stderr per problem, prefixed so
// that a user can tell it from the host's own messages.
#pragma once

#include <string>

namespace vorlen::frei0r {

void reportProblem(const std::string& line);

}  // namespace vorlen::frei0r
