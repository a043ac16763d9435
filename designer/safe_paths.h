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

namespace vorlen::designer {

// A folder inside the root held open, reached one name at a time from the root's own handle
// without following symbolic links (each missing folder made on the way when asked). Files made
// through pathFor land in this very folder, whatever links are swapped in along its path later.
//
//   OpenFolder out = openFolderUnderRoot(rootFd, "renders/a.png", "render", true);
//   writeAtomically(out.pathFor("a.png"), ...);    // always inside the root
class OpenFolder {
  public:
    OpenFolder(int fd, std::string shown) : fd_(fd), shown_(std::move(shown)) {}
    OpenFolder(OpenFolder&& other) noexcept : fd_(other.fd_), shown_(std::move(other.shown_)) {
        other.fd_ = -1;
    }
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    ~OpenFolder();

    // A path naming `fileName` in this folder through its handle (/proc/self/fd/N/NAME).
    std::string pathFor(const std::string& fileName) const;
    // `text` with this folder's handle path written as the folder's own path, for messages.
    std::string shown(const std::string& text) const;
    int fd() const { return fd_; }

  private:
    int fd_;
    std::string shown_;  // the folder's path as the user knows it
};

// Opens the root folder for openFolderUnderRoot; throws InputError when it is not a folder.
int openRootFolder(const std::string& root);

// The folder of `name` (relative to the root, checked as pathUnderRoot checks it), opened from
// `rootFd` one part at a time with O_NOFOLLOW; missing folders are made when `create`. A link,
// a file or anything else that is not a plain folder on the way is refused. `rootPath` is the
// root's real path, for messages. Throws InputError naming `what`.
OpenFolder openFolderUnderRoot(int rootFd, const std::string& rootPath, const std::string& name,
                               const std::string& what, bool create);

}  // namespace vorlen::designer
