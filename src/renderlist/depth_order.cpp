#include "renderlist/depth_order.h"

#include <algorithm>

namespace vorlen {

// Blending is not commutative, so the farthest item must be drawn first. Equal depths may
// come out in any order; items move with their trails, never copied.
void sortDrawItems(std::vector<DrawItem>& items) {
    std::sort(items.begin(), items.end(),
              [](const DrawItem& a, const DrawItem& b) { return a.depth > b.depth; });
}

}  // namespace vorlen
