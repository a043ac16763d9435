// A scene's image files as layer sources: opening reads the files' headers only (every frame of a
// sequence is listed and checked there: it exists, has a known format and the first frame's size),
// and a frame's pixels are decoded only when a render checks it out. The host keeps what it
// converts within its frame budget, so a plate of any length costs the frames renders ask for.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/composition.h"
#include "scene/sequence_pattern.h"

namespace vorlen::scene {

// An image file or a sequence, as its headers describe it.
struct ImageFrames {
    int32_t width = 0, height = 0;           // every frame's size in its file
    std::vector<scene::SequenceFile> files;  // a still: one, numbered 0
};

// A still image's header. Throws InputError for a missing, unreadable or unknown file.
ImageFrames openImageFile(const std::string& path);

// Every file of the sequence, by number, from their headers alone. Throws InputError naming the
// file when one is unreadable or its size differs from the first frame's.
ImageFrames openImageSequence(const std::string& pattern);

// The layer showing the frames, scaled to `size` when given. A sequence's frame n shows from
// composition frame (its number - the first's) until the next one begins.
host::Layer imageFramesLayer(int32_t id, const std::string& name, std::shared_ptr<const ImageFrames> frames,
                             std::optional<std::array<int32_t, 2>> size, bool sequence, A_u_long timeScale,
                             A_long timeStep);

}  // namespace vorlen::scene
