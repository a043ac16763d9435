/*
 * Caps the connections an httplib server holds and cuts those that miss a deadline. Each accepted
 * connection passes through GuardedQueue::enqueue, which finds its socket, counts it against the
 * limits and records it with a deadline. A pool thread then runs the library's task with
 * tConnection set, so the request hooks can find that record and move or disarm its deadline.
 * Meanwhile the watcher thread shuts down sockets whose armed deadline has passed. The records are
 * shared under the guard's lock_, and setPort must come before the first connection, because
 * sockets are recognised by their local port.
 */
#include "designer/connection_guard.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace vorlen::designer {
namespace {

using Clock = std::chrono::steady_clock;

// The library sets each accepted socket's receive timeout to the server's read timeout. Sockets
// this guard has taken on get another value, so the one just accepted is the only socket of the
// server with this one (whole seconds: the kernel keeps them exactly).
constexpr time_t kClaimedSeconds = kReadTimeoutSeconds + 2;

// 0 stands for no record: numbering starts at 1, so a hook called outside a recorded job finds
// nothing and returns.
thread_local uint64_t tConnection = 0;  // the connection the current pool thread serves

std::string peerAddress(const sockaddr_storage& peer) {
    char text[INET6_ADDRSTRLEN] = "";
    if (peer.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(peer).sin_addr, text, sizeof text);
    else if (peer.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr, text, sizeof text);
    return text;
}

// Returns -1 for a socket that is not IPv4 or IPv6, which matches no real port.
int localPort(int fd) {
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) return -1;
    if (local.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port);
    if (local.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(local).sin6_port);
    return -1;
}

}  // namespace

// Thread pool that runs the library's connection tasks. Its own lock_ covers the jobs and is never
// held together with the guard's, so the two cannot deadlock.
class GuardedQueue : public httplib::TaskQueue {
  public:
    explicit GuardedQueue(std::shared_ptr<ConnectionGuard> guard) : guard_(std::move(guard)) {
        for (int i = 0; i < guard_->limits_.threads; ++i) threads_.emplace_back([this] { work(); });
    }
    ~GuardedQueue() override { shutdown(); }

    void enqueue(std::function<void()> fn) override {
        uint64_t socketId = 0;
        std::string address;
        // Called before the guard's lock is taken, since it takes that non-recursive lock itself.
        const int fd = guard_->claimAcceptedSocket(socketId, address);
        uint64_t id = 0;
        if (fd >= 0) {
            std::lock_guard<std::mutex> guard(guard_->lock_);
            int total = 0, fromAddress = 0;
            // Connections still waiting for a thread count too. With the default of 24 per
            // address, the 25th from one address finds fromAddress at 24 and is refused.
            for (const auto& [n, c] : guard_->connections_) {
                if (c.cut) continue;
                ++total;
                fromAddress += c.address == address;
            }
            if (total >= guard_->limits_.connections || fromAddress >= guard_->limits_.perAddress) {
                // Refused before any byte is read; the library's task (which would close it) is dropped.
                ++guard_->refused_;
                ::shutdown(fd, SHUT_RDWR);
                ::close(fd);
                return;
            }
            id = guard_->nextConnection_++;
            // The headers' deadline runs from here, so time spent queued counts towards it.
            guard_->connections_[id] = {fd, socketId, address, Clock::now() + guard_->limits_.headers, true};
        }
        {
            std::lock_guard<std::mutex> guard(lock_);
            jobs_.emplace_back(id, std::move(fn));
        }
        wake_.notify_one();
    }

    // Jobs already queued are still run, so the joins wait for them. A second call, such as the
    // destructor's after the library's own, returns at once.
    void shutdown() override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (stopping_) return;
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
    }

  private:
    void work() {
        for (;;) {
            std::pair<uint64_t, std::function<void()>> job;
            {
                std::unique_lock<std::mutex> guard(lock_);
                wake_.wait(guard, [&] { return stopping_ || !jobs_.empty(); });
                if (jobs_.empty()) return;  // stopping, and every accepted connection served
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            tConnection = job.first;
            job.second();  // reads, answers and closes the connection
            tConnection = 0;
            if (job.first) {
                // The record goes only after the task has closed the socket; in between, its
                // descriptor number may already belong to another one, hence the inode check in
                // watch().
                std::lock_guard<std::mutex> guard(guard_->lock_);
                guard_->connections_.erase(job.first);
            }
        }
    }

    std::shared_ptr<ConnectionGuard> guard_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::pair<uint64_t, std::function<void()>>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

ConnectionGuard::ConnectionGuard(const ConnectionLimits& limits) : limits_(limits) {
    watcher_ = std::thread([this] { watch(); });
}

ConnectionGuard::~ConnectionGuard() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    watcher_.join();
}

// shared_from_this needs the guard to be owned by a shared_ptr already; the queue's copy then
// keeps the guard alive as long as the queue.
httplib::TaskQueue* ConnectionGuard::makeQueue() { return new GuardedQueue(shared_from_this()); }

void ConnectionGuard::setPort(int port) {
    std::lock_guard<std::mutex> guard(lock_);
    port_ = port;
}

// Scans the process's open descriptors for a connected socket on the server's port that still has
// the 5 s receive timeout, then sets it to 7 s so that later scans pass it over.
int ConnectionGuard::claimAcceptedSocket(uint64_t& socketId, std::string& address) {
    int port = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        port = port_;
    }
    DIR* fds = opendir("/proc/self/fd");
    if (!fds) return -1;
    int found = -1;
    while (const dirent* entry = readdir(fds)) {
        const int fd = std::atoi(entry->d_name);
        // The digit test matters because atoi turns "." and ".." into 0, a valid descriptor; the
        // scan's own directory handle is skipped as well.
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9' || fd == dirfd(fds)) continue;
        timeval timeout{};
        socklen_t size = sizeof timeout;
        if (getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, &size) != 0) continue;  // not a socket
        if (timeout.tv_sec != kReadTimeoutSeconds || timeout.tv_usec != 0 || localPort(fd) != port) continue;
        sockaddr_storage peer{};
        socklen_t peerSize = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) continue;  // the listener
        struct stat info {};
        if (fstat(fd, &info) != 0) continue;
        const timeval claimed{kClaimedSeconds, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &claimed, sizeof claimed);
        socketId = info.st_ino;
        address = peerAddress(peer);
        found = fd;
        break;
    }
    closedir(fds);
    return found;
}

void ConnectionGuard::requestHeadersRead(uint64_t bodyBytes) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = connections_.find(tConnection);
    if (it == connections_.end()) return;
    // Only whole MiB count: with the defaults a 10 MiB body gets 10 s + 10 × 1 s = 20 s, and one
    // under 1 MiB gets 10 s. The cap of 65536 MiB keeps a huge declared length from overflowing
    // the deadline.
    const auto perMiB =
        limits_.bodyPerMiB * static_cast<int64_t>(std::min<uint64_t>(bodyBytes >> 20, 1u << 16));
    it->second.deadline = Clock::now() + limits_.body + perMiB;
    it->second.armed = true;
}

void ConnectionGuard::requestRead() {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = connections_.find(tConnection);
    // Only the deadline is lifted; the connection still counts towards the limits while its
    // handler works.
    if (it != connections_.end()) it->second.armed = false;
}

void ConnectionGuard::responseMade() {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = connections_.find(tConnection);
    if (it == connections_.end()) return;
    it->second.deadline = Clock::now() + limits_.headers;
    it->second.armed = true;
}

int ConnectionGuard::timedOut() const {
    std::lock_guard<std::mutex> guard(lock_);
    return timedOut_;
}

int ConnectionGuard::refused() const {
    std::lock_guard<std::mutex> guard(lock_);
    return refused_;
}

void ConnectionGuard::watch() {
    std::unique_lock<std::mutex> guard(lock_);
    // The lock is released while waiting, and a deadline is noticed up to about 100 ms late.
    while (!wake_.wait_for(guard, std::chrono::milliseconds(100), [&] { return stopping_; })) {
        const auto now = Clock::now();
        for (auto& [id, c] : connections_) {
            if (!c.armed || now < c.deadline) continue;
            // Still the same socket (the number may have been reused once the library closed it)?
            struct stat info {};
            // Shuts down but does not close: the descriptor belongs to the library, whose blocked
            // read returns so that its task can end and work() can erase the record.
            if (fstat(c.fd, &info) == 0 && info.st_ino == c.socketId) ::shutdown(c.fd, SHUT_RDWR);
            // Disarming keeps the next pass from counting the same deadline again.
            c.armed = false;
            c.cut = true;
            ++timedOut_;
        }
    }
}

}  // namespace vorlen::designer
