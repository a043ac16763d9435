#include "diagnostics.h"

#include <cstdio>

#include "scene/text.h"

namespace vorlen::frei0r {

// The line may carry a name from a project file: made one printable line (no escape sequences,
// no broken UTF-8) before it reaches the editor's terminal.
void reportProblem(const std::string& line) {
    std::fprintf(stderr, "vorlen (frei0r): %s\n", scene::oneLineText(line).c_str());
}

}  // namespace vorlen::frei0r
