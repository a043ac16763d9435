// InputError: bad input from the user (arguments, scene files, images). main() prints its
// message on one line and exits non-zero; nothing is rendered once one is thrown.
#pragma once

#include <stdexcept>
#include <string>

namespace vorlen::scene {

struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace vorlen::scene
