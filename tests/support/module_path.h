// Where the built module and the source tree are, for tests that load the module.
#pragma once

#include <string>

namespace vorlen::test {

std::string modulePath();
std::string sourceDir();

}  // namespace vorlen::test
