#include "diagnostics.h"

#include <cstdio>

#include "hostkit/effect.h"

namespace vorlen::frei0r {

void writeLine(const std::string& line) { std::fprintf(stderr, "vorlen (frei0r): %s\n", line.c_str()); }

// The line may carry a name from a project file: it reaches the editor's terminal cleaned.
void reportProblem(const std::string& line) { hostkit::reportLine(writeLine, line); }

}  // namespace vorlen::frei0r
