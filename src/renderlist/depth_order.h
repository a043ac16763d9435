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

// The runs joined in order and sorted as above, byte for byte, without the serial join: each item
// moves once, from its run straight to its place. The runs are left empty.
std::vector<DrawItem> sortDrawItemRuns(std::vector<std::vector<DrawItem>>& runs, const FrameThreads& threads);

}  // namespace vorlen
