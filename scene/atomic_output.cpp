#include "scene/atomic_output.h"

#include <fcntl.h>
#include <pthread.h>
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

struct TempSlot {
    std::atomic<int> state{kFree};
    char path[kPathBytes]{};
};
// Constant-initialised, so the table stays untouched zero pages until a slot is used: a
// constructor run at start-up would fault in all of its 4 MB in every process.
constinit TempSlot gTemps[kSlots];
std::atomic<unsigned long> gTempCounter{0};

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
    _exit(128 + signal);
}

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
    // The handler never runs on a thread that is mid-creation (it would wait for itself).
    sigset_t interrupts, previous;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    sigaddset(&interrupts, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &interrupts, &previous);
    gCreating.fetch_add(1);
    if (gInterrupted.load()) {
        gCreating.fetch_sub(1);
        for (;;) pause();  // the handler is sweeping and about to end the process
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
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
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGXFSZ, SIG_IGN);
}

std::string temporaryPathFor(const std::string& finalPath) {
    const std::filesystem::path path(finalPath);
    const std::string name = path.filename().string();
    const std::string tempName = "." + name + ".tmp-" + std::to_string(getpid()) + "-" +
                                 std::to_string(gTempCounter.fetch_add(1)) + path.extension().string();
    return (path.parent_path() / tempName).string();
}

void writeAtomically(const std::string& finalPath, const std::function<void(const std::string&)>& write) {
    const std::string temp = temporaryPathFor(finalPath);
    const int slot = trackTemp(temp);
    try {
        write(temp);
    } catch (const InputError& e) {
        unlink(temp.c_str());
        untrackTemp(slot);
        throw InputError(replaced(e.what(), temp, finalPath));
    } catch (...) {
        unlink(temp.c_str());
        untrackTemp(slot);
        throw;
    }
    if (std::rename(temp.c_str(), finalPath.c_str()) != 0) {
        const int error = errno;
        unlink(temp.c_str());
        untrackTemp(slot);
        throw InputError("cannot write " + finalPath + ": " + systemReason(error));
    }
    untrackTemp(slot);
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
