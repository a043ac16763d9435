#include "diagnostics.h"

#include <cstdio>

namespace vorlen::frei0r {

void reportProblem(const std::string& line) { std::fprintf(stderr, "vorlen (frei0r): %s\n", line.c_str()); }

}  // namespace vorlen::frei0r
