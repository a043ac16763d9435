// Back-to-front order of the draw list.
#pragma once

#include <vector>

#include "frame_data/draw_item.h"
#include "host_calls/frame_threads.h"

namespace vorlen {

// Farther items (larger depth) first.
void sortDrawItems(std::vector<DrawItem>& items);

// The same order, byte for byte, for any thread count: the sort runs on compact (depth, position)
// keys and the items are then moved into place by index on the host's threads.
void sortDrawItems(std::vector<DrawItem>& items, const FrameThreads& threads);

}  // namespace vorlen
