#include "designer/server.h"

#include <httplib.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <random>
#include <thread>
#include <type_traits>

#include "designer/connection_guard.h"
#include "designer/page_files.h"
#include "designer/safe_paths.h"
#include "host/usable_cpus.h"
#include "scene/input_error.h"
#include "scene/json_reader.h"
#include "scene/output_paths.h"
#include "scene/presets.h"
#include "scene/render_session.h"

namespace vorlen::designer {
namespace {

using nlohmann::json;
using scene::InputError;

void sendJson(httplib::Response& res, const json& body, int status = 200) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void sendError(httplib::Response& res, const std::string& text, int status) {
    sendJson(res, {{"error", text}}, status);
}

// JSON bodies are small; only uploads are large. A tree costs many times its text, so the cap
// is checked before the library reads the body (pre-routing) and again here.
constexpr uint64_t kMaxJsonBodyBytes = 1 << 20;

json bodyJson(const httplib::Request& req) {
    if (req.body.size() > kMaxJsonBodyBytes) throw InputError("the request body is larger than 1 MiB");
    json j = scene::readJson(req.body, "the request body");
    if (!j.is_object()) throw InputError("the request body must be a JSON object");
    return j;
}

int intParam(const httplib::Request& req, const std::string& name, int fallback) {
    if (!req.has_param(name.c_str())) return fallback;
    const std::string text = req.get_param_value(name.c_str());
    try {
        size_t used = 0;
        const int v = std::stoi(text, &used);
        if (used == text.size()) return v;
    } catch (const std::exception&) {
    }
    throw InputError(name + " must be a whole number, not '" + text + "'");
}

template <typename T>
const char* typeName() {
    if constexpr (std::is_same_v<T, bool>)
        return "true or false";
    else if constexpr (std::is_integral_v<T>)
        return "a whole number";
    else if constexpr (std::is_floating_point_v<T>)
        return "a number";
    else
        return "a text";
}

// A field of the request's JSON body as T: a wrong type (a text for a number, 1.5 for a whole
// number, a number beyond T) is a bad request naming the field, never a library's exception.
template <typename T>
T field(const json& body, const std::string& name) {
    if (!body.contains(name)) throw InputError("the request lacks \"" + name + "\"");
    const json& v = body.at(name);
    bool fits = false;
    if constexpr (std::is_same_v<T, bool>) {
        fits = v.is_boolean();
    } else if constexpr (std::is_integral_v<T>) {
        if (v.is_number_integer())
            fits = v.is_number_unsigned()
                       ? v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<T>::max())
                       : v.get<int64_t>() >= std::numeric_limits<T>::min() &&
                             v.get<int64_t>() <= std::numeric_limits<T>::max();
    } else if constexpr (std::is_floating_point_v<T>) {
        fits = v.is_number();
    } else {
        fits = v.is_string();
    }
    if (!fits) {
        // Lists and objects by their kind: their text could be long.
        std::string given = v.is_primitive() ? v.dump() : std::string("an ") + v.type_name();
        if (given.size() > 40) given = given.substr(0, 40) + "...";
        throw InputError("\"" + name + "\" must be " + typeName<T>() + ", not " + given);
    }
    return v.get<T>();
}

// The same, with a fallback when the field is missing.
template <typename T>
T field(const json& body, const std::string& name, const T& fallback) {
    return body.contains(name) ? field<T>(body, name) : fallback;
}

// Equal strings compared in time independent of where they differ.
bool sameSecret(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

bool isAnyAddress(const std::string& address) { return address == "0.0.0.0" || address == "::"; }

// This machine's own addresses (IPv4; IPv6 too when `ipv6`) and its name, as a browser elsewhere
// may name it in Host. Loopback and link-local IPv6 addresses (which need a zone) are left out.
std::vector<std::string> machineAddresses(bool ipv6) {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (const ifaddrs* a = list; a; a = a->ifa_next) {
            if (!a->ifa_addr || (a->ifa_addr->sa_family != AF_INET && a->ifa_addr->sa_family != AF_INET6))
                continue;
            if (a->ifa_addr->sa_family == AF_INET6 && !ipv6) continue;
            char text[NI_MAXHOST];
            const socklen_t size =
                a->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
            if (getnameinfo(a->ifa_addr, size, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) continue;
            const std::string t = text;
            if (t.rfind("127.", 0) == 0 || t == "::1" || t.find('%') != std::string::npos) continue;
            out.push_back(t);
        }
        freeifaddrs(list);
    }
    char name[256] = "";
    if (gethostname(name, sizeof name - 1) == 0 && *name) out.push_back(name);
    return out;
}

}  // namespace

std::string newToken() {
    std::random_device random;  // the system's random source (getrandom / /dev/urandom)
    std::string token;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
        token += part;
    }
    return token;
}

Server::Server(Session& session, const ServerOptions& options)
    : session_(session),
      options_(options),
      http_(std::make_unique<httplib::Server>()),
      guard_(std::make_shared<ConnectionGuard>(options.limits)),
      jobs_(1) {
    http_->new_task_queue = [guard = guard_] { return guard->makeQueue(); };
    http_->set_read_timeout(kReadTimeoutSeconds, 0);
    http_->set_write_timeout(kReadTimeoutSeconds, 0);
    http_->set_keep_alive_timeout(kReadTimeoutSeconds);
    // Uploads above the cap are refused by the library before their bytes are taken (JSON bodies,
    // far smaller, in the pre-routing handler).
    http_->set_payload_max_length(session.uploadLimit() + 4096);
    routes();
}

Server::~Server() { stop(); }

int Server::bind(const std::string& address, int port) {
    address_ = address;
    port_ = port == 0 ? http_->bind_to_any_port(address.c_str())
                      : (http_->bind_to_port(address.c_str(), port) ? port : -1);
    if (port_ <= 0)
        throw InputError("cannot listen on " + address + (port ? ":" + std::to_string(port) : std::string()) +
                         " (in use, or not an address of this machine)");
    guard_->setPort(port_);
    // The names a request may give in Host (and Origin): loopback's, and the address listened on;
    // listening on every address (0.0.0.0, ::), each of this machine's own and its name.
    const std::string p = std::to_string(port_);
    hosts_ = {"127.0.0.1:" + p, "localhost:" + p, "[::1]:" + p};
    const auto addHost = [&](const std::string& a) {
        const std::string h = (a.find(':') != std::string::npos ? "[" + a + "]" : a) + ":" + p;
        if (std::find(hosts_.begin(), hosts_.end(), h) == hosts_.end()) hosts_.push_back(h);
        return h;
    };
    shown_.clear();
    if (isAnyAddress(address)) {
        // Loopback reaches a server on every address (IPv4 ones too on "::").
        shown_.push_back("127.0.0.1:" + p);
        for (const std::string& a : machineAddresses(address.find(':') != std::string::npos))
            shown_.push_back(addHost(a));
    } else {
        shown_.push_back(addHost(address));
    }
    return port_;
}

std::vector<std::string> Server::urls() const {
    std::vector<std::string> out;
    for (const std::string& host : shown_) out.push_back("http://" + host + "/#token=" + options_.token);
    return out;
}

void Server::run() { http_->listen_after_bind(); }

void Server::stop() {
    jobs_.cancelAll();  // a running render stops at its next frame
    if (http_) http_->stop();
}

void Server::routes() {
    httplib::Server& http = *http_;
    // Once a handler runs, the request has been read: its deadline is off while it works.
    const auto guarded = [this](httplib::Server::Handler handler) {
        return [this, handler](const httplib::Request& req, httplib::Response& res) {
            guard_->requestRead();
            handler(req, res);
        };
    };
    const auto get = [&](const std::string& pattern, httplib::Server::Handler handler) {
        http.Get(pattern, guarded(std::move(handler)));
    };
    const auto post = [&](const std::string& pattern, httplib::Server::Handler handler) {
        http.Post(pattern, guarded(std::move(handler)));
    };

    // Every request: our own Host (no DNS rebinding), our own Origin when a browser sends one (no
    // other site), and (but for the page's own files) the token, in a header the page's script
    // adds. No cookie carries it: cookies are not kept apart by port, so every other server on
    // this machine would be sent it.
    http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        const std::string host = req.get_header_value("Host");
        if (std::find(hosts_.begin(), hosts_.end(), host) == hosts_.end()) {
            sendError(res, "this server answers only to its own address, not Host '" + host + "'", 403);
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.has_header("Origin")) {
            const std::string origin = req.get_header_value("Origin");
            if (std::find(hosts_.begin(), hosts_.end(),
                          origin.rfind("http://", 0) == 0 ? origin.substr(7) : "") == hosts_.end()) {
                sendError(res, "requests from other sites are refused (Origin '" + origin + "')", 403);
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Referrer-Policy", "no-referrer");
        const bool pageFile = req.method == "GET" && req.path.rfind("/api/", 0) != 0;
        if (!pageFile && !sameSecret(req.get_header_value("X-Vorlen-Token"), options_.token)) {
            sendError(res, "wrong or missing token: open the address the designer printed", 403);
            return httplib::Server::HandlerResponse::Handled;
        }
        // The body is read after this: JSON bodies are capped far below uploads, and a body of
        // unknown length (chunked) only an upload may send.
        const bool upload = req.path == "/api/upload";
        const uint64_t length = req.get_header_value<uint64_t>("Content-Length");
        if (!upload && (length > kMaxJsonBodyBytes || req.has_header("Transfer-Encoding"))) {
            sendError(res, "the request body is larger than 1 MiB", 413);
            res.set_header("Connection", "close");
            return httplib::Server::HandlerResponse::Handled;
        }
        guard_->requestHeadersRead(length);
        return httplib::Server::HandlerResponse::Unhandled;
    });
    http.set_post_routing_handler(
        [this](const httplib::Request&, httplib::Response&) { guard_->responseMade(); });

    http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        try {
            std::rethrow_exception(ep);
        } catch (const InputError& e) {
            sendError(res, e.what(), 400);
        } catch (const std::exception& e) {
            sendError(res, std::string("internal error: ") + e.what(), 500);
        } catch (...) {
            sendError(res, "internal error", 500);
        }
    });

    get(R"(/(|[A-Za-z0-9_.-]+\.(html|css|js|svg)))", [](const httplib::Request& req, httplib::Response& res) {
        const PageFile* file = pageFile(req.path);
        if (!file) return sendError(res, "no such page", 404);
        res.set_header("Content-Security-Policy",
                       "default-src 'self'; img-src 'self' blob: data:; style-src 'self'; script-src 'self'; "
                       "connect-src 'self'; frame-ancestors 'none'");
        res.set_content(std::string(file->bytes), std::string(file->type).c_str());
    });

    get("/api/session",
        [this](const httplib::Request&, httplib::Response& res) { sendJson(res, session_.info()); });
    get("/api/params",
        [this](const httplib::Request&, httplib::Response& res) { sendJson(res, session_.params()); });
    get("/api/values",
        [this](const httplib::Request&, httplib::Response& res) { sendJson(res, session_.values()); });

    post("/api/values", [this](const httplib::Request& req, httplib::Response& res) {
        const json body = bodyJson(req);
        if (!body.contains("value")) throw InputError("the request lacks \"value\"");
        const std::string key =
            body.contains("id") ? std::to_string(field<int>(body, "id")) : field<std::string>(body, "key");
        sendJson(res, {{"value", session_.setValue(key, body["value"])}});
    });

    post("/api/reset", [this](const httplib::Request& req, httplib::Response& res) {
        sendJson(res, {{"value", session_.resetValue(field<int>(bodyJson(req), "id"))}});
    });

    get("/api/preview", [this](const httplib::Request& req, httplib::Response& res) {
        PreviewRequest r;
        r.frame = intParam(req, "frame", 0);
        r.downsample = intParam(req, "downsample", 1);
        const std::string format = req.has_param("format") ? req.get_param_value("format") : "png";
        if (format != "png" && format != "jpeg") throw InputError("format must be png or jpeg");
        r.jpeg = format == "jpeg";
        const std::optional<Frame> frame = session_.preview(r);
        if (!frame) {
            res.status = 204;  // overtaken by a newer request: dropped
            res.set_header("X-Superseded", "1");
            return;
        }
        res.set_header("X-Render-Ms", std::to_string(frame->renderMs));
        res.set_header("X-Total-Ms", std::to_string(frame->totalMs));
        res.set_header("X-Width", std::to_string(frame->width));
        res.set_header("X-Height", std::to_string(frame->height));
        res.set_content(frame->bytes, r.jpeg ? "image/jpeg" : "image/png");
    });

    get("/api/panel", [this](const httplib::Request& req, httplib::Response& res) {
        res.set_content(session_.panelImage(intParam(req, "id", 48), intParam(req, "frame", 0)), "image/png");
    });

    post("/api/panel/event", [this](const httplib::Request& req, httplib::Response& res) {
        const json body = bodyJson(req);
        sendJson(res, session_.panelEvent(field<int>(body, "id"), field<std::string>(body, "kind"),
                                          field<double>(body, "x"), field<double>(body, "y"),
                                          field<int>(body, "clicks", 1), field<bool>(body, "ctrl", false),
                                          field<int>(body, "frame", 0)));
    });

    // An image as a layer (as=layer, the default) or as the particles' sprite (as=sprite), or the
    // sound the drives follow (as=audio). Only this route takes a large body.
    post("/api/upload", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string as = req.has_param("as") ? req.get_param_value("as") : "layer";
        if (as != "layer" && as != "sprite" && as != "audio")
            throw InputError("as must be layer, sprite or audio, not '" + as.substr(0, 40) + "'");
        if (req.body.size() > session_.uploadLimit())
            return sendError(res, "the upload is larger than the limit", 413);
        const std::string name = req.has_param("name") ? req.get_param_value("name") : as;
        if (as == "audio") return sendJson(res, {{"audio", session_.setAudioFile(name, req.body)}});
        sendJson(res, {{"layer", as == "sprite" ? session_.addSprite(name, req.body)
                                                : session_.addUpload(name, req.body)}});
    });

    get("/api/audio",
        [this](const httplib::Request&, httplib::Response& res) { sendJson(res, session_.audio()); });
    post("/api/audio", [this](const httplib::Request& req, httplib::Response& res) {
        sendJson(res, session_.setAudio(bodyJson(req)));
    });
    post("/api/audio/remove",
         [this](const httplib::Request&, httplib::Response& res) { sendJson(res, session_.removeAudio()); });

    // A built-in emitter source (the demo's word, a disc, a line of text) as a layer.
    post("/api/source", [this](const httplib::Request& req, httplib::Response& res) {
        sendJson(res, {{"layer", session_.setBuiltinSource(bodyJson(req))}});
    });

    post("/api/save", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string path = session_.saveScene(field<std::string>(bodyJson(req), "path"));
        sendJson(res, {{"path", std::filesystem::path(path).lexically_relative(session_.root()).string()}});
    });

    post("/api/render", [this](const httplib::Request& req, httplib::Response& res) {
        const json body = bodyJson(req);
        RenderJob job;
        job.outputName = field<std::string>(body, "output");
        pathUnderRoot(session_.root(), job.outputName, "render");  // the page's message for a bad name
        job.rootFd = session_.rootFd();
        job.rootPath = session_.root();
        job.scene = session_.sceneSnapshot();
        job.modulePath = session_.modulePath();
        // In 64 bits, against the command's own limits: no number sent overflows the count.
        const int64_t first = field<int64_t>(body, "first", job.scene.firstFrame);
        const int64_t last =
            field<int64_t>(body, "last", int64_t{job.scene.firstFrame} + job.scene.durationFrames - 1);
        job.plan.frames = scene::checkedFrameSpan(first, last, "render");
        job.plan.firstFrame = job.scene.firstFrame;
        job.plan.depth = field<int>(body, "depth", 8);
        job.plan.downsample = field<int>(body, "downsample", 1);
        job.plan.jobs = host::usableCpus();
        // Checked now (folders made), so a bad request is answered at once and not as a failed job;
        // checked again when the job starts.
        checkRenderJobOutput(job);
        scene::prepareOutputs(job.plan);
        sendJson(res, {{"job", jobs_.submit(std::move(job))}});
    });

    post(R"(/api/render/(\d+)/cancel)", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string id = req.matches[1];
        if (id.size() > 9 || !jobs_.cancel(std::stoi(id)))
            return sendError(res, "no such render job under way", 404);
        sendJson(res, {{"cancelled", true}});
    });

    get("/api/presets", [](const httplib::Request&, httplib::Response& res) {
        json all = json::array();
        for (const scene::Preset& p : scene::loadPresets())
            all.push_back({{"name", p.name},
                           {"category", p.category},
                           {"description", p.description},
                           {"user", p.user}});
        sendJson(res, all);
    });

    post("/api/presets/apply", [this](const httplib::Request& req, httplib::Response& res) {
        const std::vector<scene::Preset> presets = scene::loadPresets();
        const scene::Preset& preset = scene::findPreset(presets, field<std::string>(bodyJson(req), "name"));
        session_.applySettings(preset.params);
        sendJson(res, {{"name", preset.name}});
    });

    get("/api/presets/thumbnail", [this](const httplib::Request& req, httplib::Response& res) {
        if (!req.has_param("name")) throw InputError("the request lacks \"name\"");
        const std::vector<scene::Preset> presets = scene::loadPresets();
        const scene::Preset& preset = scene::findPreset(presets, req.get_param_value("name"));
        res.set_content(session_.presetThumbnail(preset), "image/png");
    });

    post("/api/presets/save", [this](const httplib::Request& req, httplib::Response& res) {
        const json body = bodyJson(req);
        const std::string name = field<std::string>(body, "name");
        session_.savePreset(name, field<std::string>(body, "category", ""),
                            field<std::string>(body, "description", ""), field<bool>(body, "replace", false));
        sendJson(res, {{"name", name}});
    });

    get(R"(/api/render/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string id = req.matches[1];
        const json status = id.size() > 9 ? json() : jobs_.status(std::stoi(id));
        if (status.is_null()) return sendError(res, "no such render job", 404);
        sendJson(res, status);
    });
}

}  // namespace vorlen::designer
