// A designer serving on a loopback port for one test suite: its session, its server and the
// server's thread, and a client that carries the token.
#pragma once

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "designer/server.h"
#include "designer/session.h"

namespace vorlen::designer {

inline std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct RunningDesigner {
    std::unique_ptr<Session> session;
    std::unique_ptr<Server> server;
    std::thread thread;
    int port = 0;
    std::string token;

    // Returns once the server answers.
    void start(const SessionOptions& options, const ServerOptions& serverOptions) {
        token = serverOptions.token;
        session = std::make_unique<Session>(options);
        server = std::make_unique<Server>(*session, serverOptions);
        port = server->bind("127.0.0.1", 0);
        thread = std::thread([this] { server->run(); });
        for (int i = 0; i < 100 && !client().Get("/api/session"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    void stop() {
        server->stop();
        thread.join();
        server.reset();
        session.reset();
    }

    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port);
        c.set_default_headers({{"X-Vorlen-Token", token}});
        c.set_read_timeout(60, 0);
        return c;
    }
};

}  // namespace vorlen::designer
