// The designer's server under hostile requests and clients: bodies that would crash, exhaust
// memory or answer with a library's text; output paths swapped between check and write; slow and
// piled-up connections; an address for every interface.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "designer/render_jobs.h"
#include "designer/running_designer.h"
#include "designer/safe_paths.h"
#include "scene/atomic_output.h"
#include "scene/input_error.h"
#include "support/module_path.h"

namespace vorlen::designer {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// A raw TCP connection to the server, for clients no HTTP library would be.
struct RawClient {
    int fd = -1;
    explicit RawClient(int port) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) fd = -1;
    }
    ~RawClient() {
        if (fd >= 0) close(fd);
    }
    bool send(const std::string& bytes) const {
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // What the server sends within a second.
    std::string receive() const {
        std::string out;
        pollfd p{fd, POLLIN, 0};
        char buffer[4096];
        for (ssize_t got = 1; got > 0 && poll(&p, 1, 1000) > 0;) {
            got = recv(fd, buffer, sizeof buffer, 0);
            if (got > 0) out.append(buffer, static_cast<size_t>(got));
        }
        return out;
    }
    // True when the server has closed the connection (a read finds its end) within `wait`.
    bool closedWithin(std::chrono::milliseconds wait) const {
        pollfd p{fd, POLLIN, 0};
        const auto until = Clock::now() + wait;
        while (Clock::now() < until) {
            if (poll(&p, 1, 20) > 0) {
                char buffer[4096];
                const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
                if (got <= 0) return true;
            }
        }
        return false;
    }
};

class DesignerHostile : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        base = fs::temp_directory_path() / ("vorlen-designer-hostile-" + std::to_string(getpid()));
        fs::remove_all(base);
        root = base / "root";
        fs::create_directories(root);
        fs::create_directories(base / "outside");
        fs::copy_file(test::sourceDir() + "/examples/ramp.png", root / "plate.png");
        SessionOptions options;
        options.modulePath = test::modulePath();
        options.input = (root / "plate.png").string();  // the designer started on an image in its root
        options.root = root.string();
        ServerOptions serverOptions;
        serverOptions.token = token;
        serverOptions.limits.threads = 2;
        serverOptions.limits.connections = 6;
        serverOptions.limits.perAddress = 4;
        // Deadlines well above a busy machine's scheduling delays, so "at once" and "at the deadline"
        // stay apart.
        serverOptions.limits.headers = std::chrono::milliseconds(1500);
        serverOptions.limits.body = std::chrono::milliseconds(1500);
        designer.start(options, serverOptions);
        session = designer.session.get();
        port = designer.port;
    }
    static void TearDownTestSuite() {
        designer.stop();
        fs::remove_all(base);
    }
    static httplib::Client client() { return designer.client(); }

    static inline fs::path base, root;
    static inline RunningDesigner designer;
    static inline Session* session = nullptr;
    static inline int port = 0;
    static inline const std::string token = "00112233445566778899aabbccddeeff";
};

TEST_F(DesignerHostile, BadBodiesAreOneClearRefusal) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    struct Case {
        const char* what;
        std::string path, body;
        int status;
        std::string says;
    } cases[] = {
        {"deep nesting", "/api/values", R"({"key": "Birth Rate", "value": )" + deep + "}", 400,
         "nested more than 64 deep"},
        {"deep, unclosed", "/api/source", std::string(200000, '['), 400, "nested more than 64 deep"},
        {"a key twice", "/api/reset", R"({"id": 17, "id": 18})", 400, "'id' is written twice"},
        {"not an object", "/api/reset", "[17]", 400, "must be a JSON object"},
        {"a text for a number", "/api/panel/event",
         R"({"id": 48, "kind": "click", "x": 1, "y": 1, "clicks": "two"})", 400,
         "\"clicks\" must be a whole number, not \"two\""},
        {"a number for a flag", "/api/panel/event",
         R"({"id": 48, "kind": "click", "x": 1, "y": 1, "ctrl": 1})", 400, "\"ctrl\" must be true or false"},
        {"a list for a text", "/api/presets/save", R"({"name": "mine", "category": ["a"]})", 400,
         "\"category\" must be a text, not an array"},
        {"a fraction for an id", "/api/values", R"({"id": 17.5, "value": 1})", 400,
         "\"id\" must be a whole number"},
        {"an id beyond int", "/api/reset", R"({"id": 4294967313})", 400, "\"id\" must be a whole number"},
        {"first frame -2^31", "/api/render", R"({"output": "r/f.####.png", "first": -2147483648, "last": 0})",
         400, "frames run from 0 to 10000000"},
        {"last frame 2^40", "/api/render", R"({"output": "r/f.####.png", "first": 0, "last": 1099511627776})",
         400, "frames run from 0 to 10000000"},
        {"two million frames", "/api/render", R"({"output": "r/f.####.png", "first": 0, "last": 2000000})",
         400, "more than 1000000 frames"},
        {"a text for a frame", "/api/render", R"({"output": "r/f.####.png", "first": "a"})", 400,
         "\"first\" must be a whole number"},
        {"over the input image", "/api/render", R"({"output": "plate.png", "first": 0, "last": 0})", 400,
         "would overwrite the input"},
        {"cancel no job", "/api/render/12345/cancel", "{}", 404, "no such render job"},
    };
    for (const Case& c : cases) {
        auto res = client().Post(c.path.c_str(), c.body, "application/json");
        ASSERT_TRUE(res) << c.what << ": no answer (the server died?)";
        EXPECT_EQ(res->status, c.status) << c.what << ": " << res->body.substr(0, 300);
        const json answer = json::parse(res->body, nullptr, false);
        ASSERT_TRUE(answer.is_object() && answer["error"].is_string())
            << c.what << ": " << res->body.substr(0, 300);
        EXPECT_NE(answer["error"].get<std::string>().find(c.says), std::string::npos)
            << c.what << ": " << answer;
    }
    // A JSON body over 1 MiB is refused from its headers, before a byte of it is read (uploads alone
    // may be large).
    RawClient raw(port);
    ASSERT_TRUE(raw.send("POST /api/reset HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                         "\r\nX-Vorlen-Token: " + token +
                         "\r\nContent-Type: application/json\r\nContent-Length: 2097152\r\n\r\n"));
    EXPECT_NE(raw.receive().find("HTTP/1.1 413"), std::string::npos);
    EXPECT_TRUE(fs::exists(root / "plate.png"));
    EXPECT_EQ(readBytes(root / "plate.png"), readBytes(test::sourceDir() + "/examples/ramp.png"));
    EXPECT_FALSE(fs::exists(root / "r")) << "no folder is made for a refused render";
}

TEST_F(DesignerHostile, FilesAreMadeInTheFolderThatWasCheckedNotWhereALinkLeadsLater) {
    const int rootFd = session->rootFd();
    fs::create_directories(root / "held");
    const OpenFolder held = openFolderUnderRoot(rootFd, root.string(), "held/a.txt", "save", true);
    // Swapped for a link to a folder outside after the check: the handle still names the folder
    // that was checked.
    fs::rename(root / "held", root / "moved");
    fs::create_directory_symlink(base / "outside", root / "held");
    scene::writeAtomically(held.pathFor("a.txt"),
                           [](const std::string& temp) { scene::writeBytes(temp, "x"); });
    EXPECT_TRUE(fs::exists(root / "moved/a.txt"));
    EXPECT_TRUE(fs::is_empty(base / "outside"));
    // Opened again (as a queued job is when it starts), the link is refused.
    EXPECT_THROW(openFolderUnderRoot(rootFd, root.string(), "held/a.txt", "save", true), scene::InputError);
    RenderJob job;
    job.scene = session->sceneSnapshot();
    job.plan.frames = {0};
    job.outputName = "held/f.####.png";
    job.rootFd = rootFd;
    job.rootPath = root.string();
    EXPECT_THROW(checkRenderJobOutput(job), scene::InputError);
    // A folder made for a job is made under the root, link-free.
    job.outputName = "new/deeper/f.####.png";
    checkRenderJobOutput(job);
    EXPECT_TRUE(fs::is_directory(root / "new/deeper"));
    EXPECT_TRUE(fs::is_empty(base / "outside"));
}

TEST_F(DesignerHostile, SlowAndPiledUpClientsDoNotHoldTheServer) {
    {
        // A header byte every 100 ms: each read is quick, the request never ends; cut at its deadline.
        RawClient slow(port);
        ASSERT_GE(slow.fd, 0);
        const auto start = Clock::now();
        bool cut = false;
        for (const char c : std::string("GET /api/session HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: ") +
                                std::string(100, 'x')) {
            if (!slow.send(std::string(1, c)) || slow.closedWithin(std::chrono::milliseconds(100))) {
                cut = true;
                break;
            }
        }
        EXPECT_TRUE(cut);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(6));
    }
    {
        // More idle connections from one address than its share: the extra ones are closed at once.
        std::vector<std::unique_ptr<RawClient>> idle;
        for (int i = 0; i < 4; ++i) idle.push_back(std::make_unique<RawClient>(port));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        RawClient extra(port);
        EXPECT_TRUE(extra.closedWithin(std::chrono::milliseconds(1000)));
        // Once their deadline passes they are gone, and the server answers again.
        for (const auto& c : idle) EXPECT_TRUE(c->closedWithin(std::chrono::seconds(5)));
    }
    auto res = client().Get("/api/session");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

TEST_F(DesignerHostile, ListeningOnEveryAddressGivesUsableAddressesAndKnowsItsOwn) {
    ServerOptions options;
    options.token = token;
    Server any(*session, options);
    const int anyPort = any.bind("0.0.0.0", 0);
    std::thread serving([&] { any.run(); });
    const std::vector<std::string> urls = any.urls();
    ASSERT_FALSE(urls.empty());
    EXPECT_EQ(urls.front(), "http://127.0.0.1:" + std::to_string(anyPort) + "/#token=" + token);
    for (const std::string& url : urls) EXPECT_EQ(url.find("0.0.0.0"), std::string::npos) << url;
    char name[256] = "";
    gethostname(name, sizeof name - 1);
    struct Case {
        std::string host;
        int status;
    } cases[] = {{std::string(name) + ":" + std::to_string(anyPort), 200},
                 {"0.0.0.0:" + std::to_string(anyPort), 403},
                 {"attacker.example:" + std::to_string(anyPort), 403}};
    for (const Case& c : cases) {
        httplib::Client cli("127.0.0.1", anyPort);
        for (int i = 0; i < 100 && !cli.Get("/"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        auto res = cli.Get("/api/session", {{"Host", c.host}, {"X-Vorlen-Token", token}});
        ASSERT_TRUE(res) << c.host;
        EXPECT_EQ(res->status, c.status) << c.host;
    }
    any.stop();
    serving.join();
}

}  // namespace
}  // namespace vorlen::designer
