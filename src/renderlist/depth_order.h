// Back-to-front order of the draw list.
#pragma once

#include <vector>

#include "frame_data/draw_item.h"

namespace vorlen {

// Farther items (larger depth) first.
void sortDrawItems(std::vector<DrawItem>& items);

}  // namespace vorlen
