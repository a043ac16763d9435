#include <windows.h>

#include <algorithm>

#include "host/windows_text.h"
#include "scene/input_error.h"
#include "scene/json_reader.h"

namespace vorlen::scene {

std::string readBoundedFile(const std::string& path, uint64_t limit, const std::string& kind) {
    if (path.empty()) throw InputError("no such file: \"\" (an empty file name)");
    // No security attributes: the handle is not inherited by programs the host starts. Backup
    // semantics open a folder too, so that it is refused by name below.
    HANDLE file = CreateFileW(host::wideText(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
            throw InputError("no such file: " + path);
        throw InputError("cannot read " + path + ": " + host::systemErrorText(err));
    }
    struct Closer {
        HANDLE file;
        ~Closer() { CloseHandle(file); }
    } closer{file};
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info))
        throw InputError("cannot read " + path + ": " + host::systemErrorText(GetLastError()));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        throw InputError(path + " is a folder, not " + kind);
    // A device, pipe or console may never end.
    if (GetFileType(file) != FILE_TYPE_DISK)
        throw InputError(path + " is not a regular file, so not " + kind);
    const auto tooLarge = [&] {
        return InputError(path + " is larger than " + kind + " may be (" + std::to_string(limit) + " bytes)");
    };
    const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > limit) throw tooLarge();
    // The size may change under us: read at most one byte past the limit, whatever it said.
    std::string bytes;
    bytes.resize(static_cast<size_t>(size) + 1);
    size_t used = 0;
    for (;;) {
        if (used == bytes.size()) {
            if (used > limit) throw tooLarge();
            bytes.resize(std::min<uint64_t>(limit + 1, used * 2 + 4096));
        }
        const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - used, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(file, bytes.data() + used, want, &got, nullptr))
            throw InputError("cannot read " + path + ": " + host::systemErrorText(GetLastError()));
        if (got == 0) break;
        used += got;
    }
    if (used > limit) throw tooLarge();
    bytes.resize(used);
    return bytes;
}

}  // namespace vorlen::scene
