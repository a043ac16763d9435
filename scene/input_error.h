// InputError: bad input from the user (arguments, scene files, images). main() prints its
// message on one line and exits non-zero; nothing is rendered once one is thrown.
#pragma once

#include <stdexcept>
#include <string>

#include "scene/text.h"

namespace vorlen::scene {

// The message is made one printable line when the error is made (oneLineText): names a user
// or a file supplied, echoed in it, never reach a terminal as control characters, and a NUL
// in one does not cut the message short.
struct InputError : std::runtime_error {
    explicit InputError(const std::string& message) : std::runtime_error(oneLineText(message)) {}
};

}  // namespace vorlen::scene
