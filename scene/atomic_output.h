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

namespace vorlen::scene {

// SIGINT and SIGTERM remove the temporaries being written and exit 130 and 143. SIGXFSZ is
// ignored, so a file-size limit makes the write fail (EFBIG) instead of killing the program.
void installInterruptCleanup();

// Opens `path` for writing (created or truncated) as every output file is opened: after an
// interrupt's cleanup has begun no file is created (the call waits for the process to end).
// -1 with errno on failure.
int openOutputFile(const std::string& path);

// ".NAME.tmp-PID-N.EXT" beside `finalPath`: hidden, unique within and across processes.
std::string temporaryPathFor(const std::string& finalPath);

// Calls write(temp) and renames temp to finalPath when it returns. When write throws, the
// temporary is removed and the error, with the temporary's name replaced by the final one,
// is thrown on. A failed rename throws InputError.
void writeAtomically(const std::string& finalPath, const std::function<void(const std::string&)>& write);

// Writes bytes to a file through write(2), checked to the last byte and the close.
// Throws InputError with the system's reason ("No space left on device").
void writeBytes(const std::string& path, const std::string& bytes);

}  // namespace vorlen::scene
