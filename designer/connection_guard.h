// Bounds on the connections the designer's server holds, so that slow or idle clients cannot take
// every thread: a connection must deliver its request line and headers within a deadline (and its
// body within a further one that grows with its length); connections past a total, or past a
// share for one client address, are closed at once.
//
// The HTTP library reads each request on a pool thread and gives no per-request deadline of its
// own (only a timeout per read, which a byte every few seconds keeps alive); this task queue
// takes its place in the library (Server::new_task_queue) and ends a late connection by shutting
// its socket down, which makes the blocked read return.
//
//   auto guard = std::make_shared<ConnectionGuard>(limits);
//   http.new_task_queue = [guard] { return guard->makeQueue(); };
//   // in the pre-routing handler: guard->requestHeadersRead(contentLength);
//   // at the start of each handler: guard->requestRead();
//   // in the post-routing handler: guard->responseMade();
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class TaskQueue;
}

namespace vorlen::designer {

// The library's timeout for each read of a request; a request as a whole has the deadlines below.
constexpr time_t kReadTimeoutSeconds = 5;

struct ConnectionLimits {
    int threads = 16;      // requests served at once
    int connections = 64;  // connections held at once (the rest wait for a thread)
    int perAddress = 24;   // of them from one client address
    std::chrono::milliseconds headers{
        10'000};  // from accepting (or the last response) to the end of the headers
    std::chrono::milliseconds body{10'000};  // for the body, plus bodyPerMiB for each MiB it declares
    std::chrono::milliseconds bodyPerMiB{1'000};
};

class ConnectionGuard : public std::enable_shared_from_this<ConnectionGuard> {
  public:
    explicit ConnectionGuard(const ConnectionLimits& limits);
    ~ConnectionGuard();

    // The library's task queue (owned by the library), serving through this guard.
    httplib::TaskQueue* makeQueue();
    // The port the server listens on (its accepted sockets are found by it).
    void setPort(int port);

    // From the request's own thread, as the library reads and answers it.
    void requestHeadersRead(uint64_t bodyBytes);  // the body's deadline starts
    void requestRead();                           // no deadline while the handler works
    void responseMade();                          // the next request's headers' deadline starts

    // How many connections were closed for a deadline, and refused for a bound (for tests).
    int timedOut() const;
    int refused() const;

  private:
    struct Connection {
        int fd = -1;
        uint64_t socketId = 0;  // the socket's inode: fd numbers are reused
        std::string address;
        std::chrono::steady_clock::time_point deadline;
        bool armed = true;
        bool cut = false;  // shut down at its deadline: it holds no share while its task winds up
    };
    friend class GuardedQueue;

    // Finds the socket the library has just accepted; -1 when none is found.
    int claimAcceptedSocket(uint64_t& socketId, std::string& address);
    void watch();

    ConnectionLimits limits_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::map<uint64_t, Connection> connections_;  // by connection number
    uint64_t nextConnection_ = 1;
    int port_ = 0;
    int timedOut_ = 0, refused_ = 0;
    bool stopping_ = false;
    std::thread watcher_;
};

}  // namespace vorlen::designer
