#include "renderlist/depth_order.h"

#include <algorithm>

namespace vorlen {

void sortDrawItems(std::vector<DrawItem>& items) {
    std::sort(items.begin(), items.end(), [](const DrawItem& a, const DrawItem& b) { return a.depth > b.depth; });
}

}  // namespace vorlen
