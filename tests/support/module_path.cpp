/*
 * Both paths are macros fixed at build time, returned as new strings.
 */
#include "support/module_path.h"

namespace vorlen::test {

std::string modulePath() { return VORLEN_MODULE_PATH; }
std::string sourceDir() { return VORLEN_SOURCE_DIR; }

}  // namespace vorlen::test
