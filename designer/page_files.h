// The page's files (designer/page/), embedded in the program when it is built.
#pragma once

#include <string>
#include <string_view>

namespace vorlen::designer {

struct PageFile {
    std::string_view type;  // Content-Type
    std::string_view bytes;
};

// The file at a URL path ("/" is index.html); null when there is none.
const PageFile* pageFile(const std::string& path);

}  // namespace vorlen::designer
