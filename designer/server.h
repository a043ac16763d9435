// The designer's HTTP server: the page (embedded in the program) and its JSON API over one
// design session. Local by design, in the manner of a notebook server: it listens on 127.0.0.1
// unless told another address, and answers only requests that carry its random token and name
// the server itself in Host (and, when sent, Origin), so no other site and no DNS rebinding can
// drive it.
//
//   Session session(options);
//   Server server(session, {.token = newToken()});
//   int port = server.bind("127.0.0.1", 0);       // 0: any free port
//   server.run();                                  // until stop()
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "designer/connection_guard.h"
#include "designer/render_jobs.h"
#include "designer/session.h"

namespace httplib {
class Server;
}

namespace vorlen::designer {

// 32 hex digits from the system's random source.
std::string newToken();

struct ServerOptions {
    std::string token;
    ConnectionLimits limits;
};

class Server {
  public:
    Server(Session& session, const ServerOptions& options);
    ~Server();

    // Binds and returns the port (the one given, or a free one for 0); throws InputError when
    // the address cannot be bound.
    int bind(const std::string& address, int port);
    // The addresses a browser can open, token included (after bind): loopback's first; on every
    // address (0.0.0.0, ::), each of this machine's own too.
    std::vector<std::string> urls() const;
    void run();   // serves until stop()
    void stop();  // from any thread

  private:
    void routes();

    Session& session_;
    ServerOptions options_;
    std::unique_ptr<httplib::Server> http_;
    std::shared_ptr<ConnectionGuard> guard_;
    std::vector<std::string> hosts_;  // what Host and Origin may name
    std::vector<std::string> shown_;  // the hosts urls() gives
    RenderJobs jobs_;
    std::string address_;
    int port_ = 0;
};

}  // namespace vorlen::designer
