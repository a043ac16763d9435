// The command speaks the scene library's language: its scenes, values, parameter names and
// input errors are the command's own, so cli code names them without a prefix.
#pragma once

#include "scene/input_error.h"
#include "scene_names.h"

namespace vorlen::cli {
using namespace vorlen::scene;
}  // namespace vorlen::cli
