// Outputs appear under their final names only when complete: each file is written to a
// temporary in the same folder (keeping the final extension, which picks the image format)
// and renamed into place. A render farm, or a user who interrupts a render, never finds a
// partial frame under a final name, and a failed re-render leaves the old frame as it was.
//
//   installInterruptCleanup();                       // once, at program start
//   writeAtomically("out/f.0001.png", [&](const std::string& temp) { writeImage(temp, image, 8); });
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vorlen::scene {

// SIGINT, SIGTERM, SIGHUP (the terminal closed) and SIGPIPE (the reader of our output went
// away) remove the temporaries being written and the output folders made for this run that
// are still empty, and exit 128 + the signal (130, 143, 129, 141). SIGXFSZ is ignored, so a
// file-size limit makes the write fail (EFBIG) instead of killing the program. SIGKILL cannot
// be caught: hidden temporaries may remain after it.
void installInterruptCleanup();

// Records a folder this run created, so that it is removed again if nothing is written into
// it: by removeEmptyFoldersMade() on a failure, or by the interrupt cleanup.
void noteFolderMade(const std::string& folder);

// Removes the folders noteFolderMade recorded that are empty, deepest first.
void removeEmptyFoldersMade();

// Opens `path` for writing (created or truncated) as every output file is opened: after an
// interrupt's cleanup has begun no file is created (the call waits for the process to end).
// -1 with errno on failure.
int openOutputFile(const std::string& path);

// ".NAME.tmp-PID-N.EXT" beside `finalPath`: hidden, unique within and across processes, and
// never longer than the longest file name a folder takes (NAME is shortened when needed).
std::string temporaryPathFor(const std::string& finalPath);

// The files one piece of work writes (a frame's image, particle and draw-list files), which
// appear under their final names together, only once every one of them is complete. Each is
// written to a tracked temporary; commit() renames them all; the destructor removes what was
// not committed. Replacing a file keeps its permission bits.
class OutputSet {
  public:
    OutputSet() = default;
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;
    ~OutputSet();

    // Calls write(temp) for a new temporary beside `finalPath`. When write throws, its error
    // is thrown on with the temporary's name replaced by the final one.
    void write(const std::string& finalPath, const std::function<void(const std::string&)>& write);

    // Renames every temporary to its final name. With several files the first one added is the
    // marker: its old file is removed first and the new one renamed last, so an interruption
    // between the renames leaves the marker missing (the work counts as not done), never a
    // marker beside files of another run. Throws InputError when a rename fails.
    void commit();

  private:
    struct Entry {
        std::string finalPath, temp;
        int slot;
    };
    std::vector<Entry> entries_;
};

// Calls write(temp) and renames temp to finalPath when it returns. When write throws, the
// temporary is removed and the error, with the temporary's name replaced by the final one,
// is thrown on. A failed rename throws InputError.
void writeAtomically(const std::string& finalPath, const std::function<void(const std::string&)>& write);

// Writes bytes to a file through write(2), checked to the last byte and the close.
// Throws InputError with the system's reason ("No space left on device").
void writeBytes(const std::string& path, const std::string& bytes);

}  // namespace vorlen::scene
