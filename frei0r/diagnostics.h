// The plug-in's only output besides frames: one line on stderr per problem, prefixed so
// that a user can tell it from the host's own messages.
#pragma once

#include <string>

namespace vorlen::frei0r {

// The plug-in's log: `line` as it is, prefixed, on stderr.
void writeLine(const std::string& line);

// `line` made one printable line (hostkit::reportLine), then written.
void reportProblem(const std::string& line);

}  // namespace vorlen::frei0r
