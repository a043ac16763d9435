// addSpriteLayer where the build reads no image files (the Windows plug-ins).
#include "hostkit/sprite_layer.h"
#include "scene/input_error.h"

namespace vorlen::hostkit {

void addSpriteLayer(host::Host&, const std::string& path) {
    throw scene::InputError("this build reads no image files, so not the sprite " + path);
}

}  // namespace vorlen::hostkit
