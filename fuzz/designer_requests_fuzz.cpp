// The designer's request handling: any body sent to any JSON endpoint (and any query to the
// GET ones) must be answered with a success or a 4xx naming the problem, never a crash, a hang,
// a 500 or a server that stops answering. A real server on a loopback port, over the demo scene,
// in a private root; the first byte picks the endpoint, the rest is the body or the query.
#include <httplib.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "designer/server.h"
#include "designer/session.h"

namespace {

using namespace vorlen::designer;
const std::string kToken = "0123456789abcdef0123456789abcdef";

struct Running {
    std::string root;
    std::unique_ptr<Session> session;
    std::unique_ptr<Server> server;
    std::thread thread;
    int port = 0;

    Running() {
        char folder[] = "/tmp/vorlen-designer-fuzz-XXXXXX";
        if (!mkdtemp(folder)) __builtin_trap();
        root = folder;
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);  // saved presets stay in the root
        SessionOptions options;
        options.modulePath = VORLEN_MODULE_PATH;
        options.root = root;
        session = std::make_unique<Session>(options);
        ServerOptions serverOptions;
        serverOptions.token = kToken;
        server = std::make_unique<Server>(*session, serverOptions);
        port = server->bind("127.0.0.1", 0);
        thread = std::thread([this] { server->run(); });
        httplib::Client probe("127.0.0.1", port);
        for (int i = 0; i < 200 && !probe.Get("/"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
};

Running& running() {
    static Running* r = new Running();  // lives for the whole run
    return *r;
}

// The bytes as a query: '=' and '&' kept, so names and values can be fuzzed, the rest escaped.
std::string queryText(const std::string& bytes) {
    std::string out;
    for (const unsigned char c : bytes) {
        if (std::isalnum(c) || c == '=' || c == '&' || c == '-' || c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            out += escaped;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const char* posts[] = {"/api/values",        "/api/reset",        "/api/panel/event",
                                  "/api/source",        "/api/save",         "/api/render",
                                  "/api/presets/apply", "/api/presets/save", "/api/render/1/cancel"};
    static const char* gets[] = {"/api/preview?", "/api/panel?", "/api/presets/thumbnail?", "/api/render/"};
    constexpr size_t kPosts = sizeof posts / sizeof *posts, kGets = sizeof gets / sizeof *gets;
    Running& r = running();
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    // One connection kept open for every input, as a browser keeps one.
    static httplib::Client& client = [&]() -> httplib::Client& {
        auto* c = new httplib::Client("127.0.0.1", r.port);
        c->set_default_headers({{"X-Vorlen-Token", kToken}});
        c->set_read_timeout(60, 0);
        c->set_keep_alive(true);
        return *c;
    }();
    const size_t which = data[0] % (kPosts + kGets);
    httplib::Result res = which < kPosts ? client.Post(posts[which], rest, "application/json")
                                         : client.Get((gets[which - kPosts] + queryText(rest)).c_str());
    if (!res) __builtin_trap();  // the server stopped answering
    if (res->status >= 500) {
        std::fprintf(stderr, "%d %s\n", res->status, res->body.c_str());
        __builtin_trap();
    }
    // A render that was accepted is stopped at once: only the checks are under test.
    if (res->status == 200 && which == 5) {
        const nlohmann::json answer = nlohmann::json::parse(res->body, nullptr, false);
        if (answer.contains("job"))
            client.Post(("/api/render/" + std::to_string(answer["job"].get<int>()) + "/cancel").c_str(), "{}",
                        "application/json");
    }
    return 0;
}
