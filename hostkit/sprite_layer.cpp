#include "hostkit/sprite_layer.h"

#include <algorithm>
#include <memory>

#include "hostkit/effect.h"
#include "scene/layer_sources.h"
#include "scene/sequence_pattern.h"

namespace vorlen::hostkit {

void addSpriteLayer(host::Host& h, const std::string& path) {
    const bool sequence = scene::hasFramePattern(path);
    auto frames = std::make_shared<const scene::ImageFrames>(sequence ? scene::openImageSequence(path)
                                                                      : scene::openImageFile(path));
    host::Composition& comp = host::composition(h);
    host::Layer layer = scene::imageFramesLayer(kSpriteLayerId, kSpriteLayerName, frames, std::nullopt,
                                                sequence, comp.timeScale, comp.timeStep);
    std::erase_if(comp.layers, [](const host::Layer& l) { return l.id == kSpriteLayerId; });
    comp.layers.push_back(std::move(layer));
}

}  // namespace vorlen::hostkit
