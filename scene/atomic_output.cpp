#include "scene/atomic_output.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "scene/input_error.h"

namespace vorlen::scene {
namespace {

// The temporaries being written, in a fixed table a signal handler may read: a slot is
// claimed, filled, then marked live; the handler only unlinks live slots.
enum SlotState : int { kFree = 0, kFilling = 1, kLive = 2 };
constexpr size_t kSlots = 1024;  // far above the files open at once (one per render thread)
constexpr size_t kPathBytes = 4096;
constexpr size_t kMaxNameBytes = 255;  // NAME_MAX of Linux file systems

struct TempSlot {
    std::atomic<int> state{kFree};
    char path[kPathBytes]{};
};
// Constant-initialised, so the table stays untouched zero pages until a slot is used: a
// constructor run at start-up would fault in all of its 4 MB in every process.
constinit TempSlot gTemps[kSlots];
std::atomic<unsigned long> gTempCounter{0};

// Folders made for this run, in the order made (parents first), for the same handler.
constexpr size_t kFolderSlots = 64;
constinit TempSlot gFolders[kFolderSlots];
std::atomic<size_t> gFolderCount{0};

// Other threads keep running while the handler sweeps the table, so a file opened after the
// sweep would be left behind: creations announce themselves, the handler waits for those in
// progress, and none starts once it has begun.
std::atomic<bool> gInterrupted{false};
std::atomic<int> gCreating{0};

void removeTempsAndExit(int signal) {
    gInterrupted.store(true);
    for (int waited = 0; waited < 2000 && gCreating.load() > 0; ++waited) {
        const timespec millisecond{0, 1'000'000};
        nanosleep(&millisecond, nullptr);
    }
    for (TempSlot& slot : gTemps)
        if (slot.state.load() == kLive) unlink(slot.path);
    for (size_t i = std::min(gFolderCount.load(), kFolderSlots); i-- > 0;)
        if (gFolders[i].state.load() == kLive) rmdir(gFolders[i].path);  // fails unless empty
    _exit(128 + signal);
}

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Returns the slot index, or -1 when the path cannot be tracked (then it is only not
// removed on an interrupt; the final name stays safe either way).
int trackTemp(const std::string& path) {
    if (path.size() >= kPathBytes) return -1;
    for (size_t i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (!gTemps[i].state.compare_exchange_strong(expected, kFilling)) continue;
        std::memcpy(gTemps[i].path, path.c_str(), path.size() + 1);
        gTemps[i].state.store(kLive);
        return static_cast<int>(i);
    }
    return -1;
}

void untrackTemp(int slot) {
    if (slot >= 0) gTemps[slot].state.store(kFree);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string systemReason(int error) { return std::strerror(error); }

}  // namespace

int openOutputFile(const std::string& path) {
    // A temporary's name can be predicted: a link planted under it is refused, never written
    // through. (A final name opened directly may be a link the user made, to a device say.)
    // Worked out before the interrupt window below, where nothing may allocate.
    const std::string name = std::filesystem::path(path).filename().string();
    const bool temporary =
        name.rfind('.', 0) == 0 && name.find(".tmp-" + std::to_string(getpid()) + "-") != std::string::npos;
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (temporary ? O_NOFOLLOW : 0);
    // The handler never runs on a thread that is mid-creation (it would wait for itself).
    sigset_t interrupts, previous;
    sigemptyset(&interrupts);
    for (const int signal : kCleanupSignals) sigaddset(&interrupts, signal);
    pthread_sigmask(SIG_BLOCK, &interrupts, &previous);
    gCreating.fetch_add(1);
    if (gInterrupted.load()) {
        gCreating.fetch_sub(1);
        for (;;) pause();  // the handler is sweeping and about to end the process
    }
    const int fd = open(path.c_str(), flags, 0666);
    const int error = errno;
    gCreating.fetch_sub(1);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return fd;
}

void installInterruptCleanup() {
    struct sigaction action {};
    action.sa_handler = removeTempsAndExit;
    sigemptyset(&action.sa_mask);
    // One sweep at a time: a second signal waits (the first one ends the process).
    for (const int signal : kCleanupSignals) sigaddset(&action.sa_mask, signal);
    for (const int signal : kCleanupSignals) sigaction(signal, &action, nullptr);
    std::signal(SIGXFSZ, SIG_IGN);
}

void noteFolderMade(const std::string& folder) {
    if (folder.size() >= kPathBytes) return;
    const size_t i = gFolderCount.fetch_add(1);
    if (i >= kFolderSlots) return;
    std::memcpy(gFolders[i].path, folder.c_str(), folder.size() + 1);
    gFolders[i].state.store(kLive);
}

void removeEmptyFoldersMade() {
    for (size_t i = std::min(gFolderCount.load(), kFolderSlots); i-- > 0;)
        if (gFolders[i].state.exchange(kFree) == kLive) rmdir(gFolders[i].path);
}

std::string temporaryPathFor(const std::string& finalPath) {
    const std::filesystem::path path(finalPath);
    const std::string extension = path.extension().string();
    const std::string tag =
        ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(gTempCounter.fetch_add(1));
    std::string name = path.filename().string();
    // A final name near the limit must not fail only when its temporary is made, after the render.
    const size_t room = kMaxNameBytes - 1 - tag.size() - std::min(extension.size(), kMaxNameBytes / 2);
    if (name.size() > room) name.resize(room);
    return (path.parent_path() / ("." + name + tag + extension.substr(0, kMaxNameBytes / 2))).string();
}

OutputSet::~OutputSet() {
    for (const Entry& entry : entries_) {
        unlink(entry.temp.c_str());
        untrackTemp(entry.slot);
    }
}

void OutputSet::write(const std::string& finalPath, const std::function<void(const std::string&)>& write) {
    const std::string temp = temporaryPathFor(finalPath);
    entries_.push_back({finalPath, temp, trackTemp(temp)});
    try {
        write(temp);
    } catch (const InputError& e) {
        throw InputError(replaced(e.what(), temp, finalPath));
    }
    // Replacing a file keeps who may read it; a new file keeps the umask's default.
    struct stat existing {};
    if (stat(finalPath.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        chmod(temp.c_str(), existing.st_mode & 07777);
}

void OutputSet::commit() {
    if (entries_.size() > 1) unlink(entries_.front().finalPath.c_str());
    for (size_t i = entries_.size(); i-- > 0;) {  // the marker last
        const Entry& entry = entries_[i];
        if (std::rename(entry.temp.c_str(), entry.finalPath.c_str()) != 0)
            throw InputError("cannot write " + entry.finalPath + ": " + systemReason(errno));
        untrackTemp(entry.slot);
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void writeAtomically(const std::string& finalPath, const std::function<void(const std::string&)>& write) {
    OutputSet output;
    output.write(finalPath, write);
    output.commit();
}

void writeBytes(const std::string& path, const std::string& bytes) {
    const int fd = openOutputFile(path);
    if (fd < 0) throw InputError("cannot write " + path + ": " + systemReason(errno));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            close(fd);
            throw InputError("cannot write " + path + ": " + systemReason(error));
        }
        done += static_cast<size_t>(n);
    }
    if (close(fd) != 0) throw InputError("cannot write " + path + ": " + systemReason(errno));
}

}  // namespace vorlen::scene
