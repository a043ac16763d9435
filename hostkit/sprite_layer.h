// The Settings' "Sprite" as a layer of the composition: a still image or a sequence
// (name.####.png), its frames at the composition's rate, each decoded when a render first shows it.
#pragma once

#include <string>

#include "host/reference_host.h"

namespace vorlen::hostkit {

// Adds (or replaces) layer kSpriteLayerId showing `path`. Throws scene::InputError with one line
// for a missing or unreadable file.
void addSpriteLayer(host::Host& h, const std::string& path);

}  // namespace vorlen::hostkit
