// Paths the browser names, kept inside the folders the designer may write to. A name from the
// page is relative to a root folder; it may not be absolute, may not climb out with "..", and may
// not pass through a symbolic link that leads outside the root (checked on the real, resolved
// path of the deepest folder that exists).
//
//   std::string path = pathUnderRoot(root, "looks/fire.json");   // root + "/looks/fire.json"
//   pathUnderRoot(root, "../x.json");                             // throws InputError
#pragma once

#include <string>

namespace vorlen::designer {

// The real path (symbolic links resolved) of an existing folder; throws InputError otherwise.
std::string realFolder(const std::string& folder);

// `name` (relative, from the page) as a path inside `root` (a real folder). Folders on the way
// that do not exist yet are allowed (the caller makes them); an existing file or folder on the
// way must resolve inside `root`. Throws InputError naming `what` for anything else.
std::string pathUnderRoot(const std::string& root, const std::string& name, const std::string& what);

}  // namespace vorlen::designer
