// vorlen-designer: serves Vorlen Designer for one scene until interrupted. `vorlen designer`
// runs this program. CLI11 is included here only.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

#include "designer/server.h"
#include "designer/session.h"
#include "scene/atomic_output.h"
#include "scene/input_error.h"
#include "scene/render_session.h"

extern char** environ;

namespace {

int reportError(const std::string& text) {
    std::string line = text;
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    std::fprintf(stderr, "vorlen: error: %s\n", line.c_str());
    return 1;
}

// The browser the user named in $BROWSER; without one, the desktop's own (xdg-open) when there is a
// desktop to show it on, never a text browser taking over the terminal. The address is printed either
// way. The browser is handed a file of the user's own (mode 0600, in the session's private folder)
// that forwards to the address: its command line, which every user of the machine may read, then
// holds no token.
void openBrowser(const std::string& url, const std::string& privateFolder) {
    const char* browser = std::getenv("BROWSER");
    if (!browser || !*browser) {
        const char* x11 = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        if ((!x11 || !*x11) && (!wayland || !*wayland)) return;
        browser = "xdg-open";
    }
    const std::string page = privateFolder + "/open.html";
    try {
        vorlen::scene::writeAtomically(page, [&](const std::string& temp) {
            vorlen::scene::writeBytes(temp,
                                      "<!DOCTYPE html>\n<meta charset=\"utf-8\">\n"
                                      "<meta http-equiv=\"refresh\" content=\"0; url=" +
                                          url +
                                          "\">\n"
                                          "<title>Vorlen Designer</title>\n<a href=\"" +
                                          url + "\">Vorlen Designer</a>\n");
            ::chmod(temp.c_str(), 0600);
        });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vorlen: warning: cannot start the browser: %s\n", e.what());
        return;
    }
    const std::string fileUrl = "file://" + page;
    const char* argv[] = {browser, fileUrl.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, browser, nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        std::fprintf(stderr, "vorlen: warning: cannot start the browser '%s'\n", browser);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vorlen;
    CLI::App app{
        "vorlen designer: design a look in the browser (presets, live preview, the effect's controls)"};
    app.name("vorlen designer");
    designer::SessionOptions session;
    int port = 0;
    bool noBrowser = false;
    std::string listen;
    double uploadMiB = 64;
    app.add_option("input", session.input,
                   "Scene file (.json), image, or sequence pattern (name.####.png); "
                   "none: the demo scene");
    app.add_option("--port", port, "Port to listen on (default: any free port)");
    app.add_flag("--no-browser", noBrowser, "Do not start the browser ($BROWSER, or xdg-open on a desktop)");
    app.add_option("--listen", listen,
                   "Listen on this address instead of 127.0.0.1 (other machines can then reach the designer; "
                   "the token still guards it)");
    app.add_option("--root", session.root,
                   "Folder that saves and renders go under (default: the current one)");
    app.add_option("--upload-limit", uploadMiB,
                   "Largest upload (an image, a sprite or a sound) in MiB (default 64)");
    app.add_option("--module", session.modulePath, "The effect module to load (default: the one installed)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);
        return reportError(e.what());
    }
    if (port < 0 || port > 65535) return reportError("--port must be from 0 to 65535");
    if (!(uploadMiB > 0 && uploadMiB <= 4096))
        return reportError("--upload-limit must be above 0 and at most 4096");
    session.uploadLimit = static_cast<uint64_t>(uploadMiB * 1048576.0);
    if (session.modulePath.empty()) session.modulePath = scene::defaultModulePath();

    // SIGINT and SIGTERM end the server in order: a render under way stops at its next frame (its
    // temporaries removed), then the session folder is removed. They are taken by a thread of
    // their own.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    try {
        designer::Session s(session);
        const std::string token = designer::newToken();
        designer::ServerOptions serverOptions;
        serverOptions.token = token;
        designer::Server server(s, serverOptions);
        const std::string address = listen.empty() ? "127.0.0.1" : listen;
        const int bound = server.bind(address, port);
        (void)bound;
        const std::vector<std::string> urls = server.urls();
        std::printf("Vorlen Designer: %s\n", urls.front().c_str());
        for (size_t i = 1; i < urls.size(); ++i) std::printf("  also: %s\n", urls[i].c_str());
        std::fflush(stdout);
        if (!noBrowser) openBrowser(urls.front(), s.privateFolder());
        std::thread waiter([&] {
            int sig = 0;
            sigwait(&stopSignals, &sig);
            server.stop();
        });
        waiter.detach();
        server.run();
        return 0;
    } catch (const scene::InputError& e) {
        return reportError(e.what());
    } catch (const std::exception& e) {
        return reportError(std::string("internal error: ") + e.what());
    }
}
