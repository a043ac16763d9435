#include "designer/server.h"

#include <httplib.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include "designer/page_files.h"
#include "designer/safe_paths.h"
#include "scene/input_error.h"
#include "scene/output_paths.h"
#include "scene/presets.h"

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

json bodyJson(const httplib::Request& req) {
    try {
        json j = json::parse(req.body);
        if (!j.is_object()) throw InputError("the request body must be a JSON object");
        return j;
    } catch (const json::exception&) {
        throw InputError("the request body is not JSON");
    }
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
T field(const json& body, const std::string& name) {
    if (!body.contains(name)) throw InputError("the request lacks \"" + name + "\"");
    try {
        return body.at(name).get<T>();
    } catch (const json::exception&) {
        throw InputError("\"" + name + "\" has the wrong type");
    }
}

// Equal strings compared in time independent of where they differ.
bool sameSecret(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string cookieValue(const std::string& header, const std::string& name) {
    size_t at = 0;
    while (at < header.size()) {
        const size_t end = std::min(header.find(';', at), header.size());
        std::string part = header.substr(at, end - at);
        part.erase(0, part.find_first_not_of(' '));
        if (part.rfind(name + "=", 0) == 0) return part.substr(name.size() + 1);
        at = end + 1;
    }
    return "";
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
    : session_(session), options_(options), http_(std::make_unique<httplib::Server>()), jobs_(1) {
    const int threads = options_.threads;
    http_->new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
    // Uploads above the cap are refused by the library before their bytes are taken.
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
    return port_;
}

void Server::run() { http_->listen_after_bind(); }

void Server::stop() {
    if (http_) http_->stop();
}

void Server::routes() {
    httplib::Server& http = *http_;

    // Every request: our own Host (no DNS rebinding), our own Origin when a browser sends one (no
    // other site), and the token.
    http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        const std::string port = std::to_string(port_);
        std::vector<std::string> hosts = {"127.0.0.1:" + port, "localhost:" + port, "[::1]:" + port};
        if (address_ != "127.0.0.1") hosts.push_back(address_ + ":" + port);
        const std::string host = req.get_header_value("Host");
        if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) {
            sendError(res, "this server answers only to its own address, not Host '" + host + "'", 403);
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.has_header("Origin")) {
            const std::string origin = req.get_header_value("Origin");
            if (std::find(hosts.begin(), hosts.end(),
                          origin.rfind("http://", 0) == 0 ? origin.substr(7) : "") == hosts.end()) {
                sendError(res, "requests from other sites are refused (Origin '" + origin + "')", 403);
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        // The token comes in the address the user opened, then in a header the page adds, or in a
        // cookie the first page load sets (for the page's own script and style sheet).
        const std::string cookieName = "vorlen_token_" + port;
        std::string token =
            req.has_param("token") ? req.get_param_value("token") : req.get_header_value("X-Vorlen-Token");
        if (token.empty()) token = cookieValue(req.get_header_value("Cookie"), cookieName);
        if (!sameSecret(token, options_.token)) {
            sendError(res, "wrong or missing token: open the address the designer printed", 403);
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.has_param("token"))
            res.set_header("Set-Cookie",
                           cookieName + "=" + options_.token + "; Path=/; HttpOnly; SameSite=Strict");
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Content-Type-Options", "nosniff");
        return httplib::Server::HandlerResponse::Unhandled;
    });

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

    http.Get(R"(/(|[A-Za-z0-9_.-]+\.(html|css|js|svg)))", [](const httplib::Request& req,
                                                             httplib::Response& res) {
        const PageFile* file = pageFile(req.path);
        if (!file) return sendError(res, "no such page", 404);
        res.set_header("Content-Security-Policy",
                       "default-src 'self'; img-src 'self' blob: data:; style-src 'self'; script-src 'self'; "
                       "connect-src 'self'; frame-ancestors 'none'");
        res.set_content(std::string(file->bytes), std::string(file->type).c_str());
    });

    http.Get("/api/session",
             [this](const httplib::Request&, httplib::Response& res) { sendJson(res, session_.info()); });
    http.Get("/api/params",
             [this](const httplib::Request&, httplib::Response& res) { sendJson(res, session_.params()); });
    http.Get("/api/values",
             [this](const httplib::Request&, httplib::Response& res) { sendJson(res, session_.values()); });

    http.Post("/api/values", [this](const httplib::Request& req, httplib::Response& res) {
        const json body = bodyJson(req);
        if (!body.contains("value")) throw InputError("the request lacks \"value\"");
        const std::string key =
            body.contains("id") ? std::to_string(field<int>(body, "id")) : field<std::string>(body, "key");
        sendJson(res, {{"value", session_.setValue(key, body["value"])}});
    });

    http.Post("/api/reset", [this](const httplib::Request& req, httplib::Response& res) {
        sendJson(res, {{"value", session_.resetValue(field<int>(bodyJson(req), "id"))}});
    });

    http.Get("/api/preview", [this](const httplib::Request& req, httplib::Response& res) {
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

    http.Get("/api/panel", [this](const httplib::Request& req, httplib::Response& res) {
        res.set_content(session_.panelImage(intParam(req, "id", 48), intParam(req, "frame", 0)), "image/png");
    });

    http.Post("/api/panel/event", [this](const httplib::Request& req, httplib::Response& res) {
        const json body = bodyJson(req);
        sendJson(res, session_.panelEvent(field<int>(body, "id"), field<std::string>(body, "kind"),
                                          field<double>(body, "x"), field<double>(body, "y"),
                                          body.value("clicks", 1), body.value("ctrl", false),
                                          body.value("frame", 0)));
    });

    http.Post("/api/upload", [this](const httplib::Request& req, httplib::Response& res) {
        if (req.body.size() > session_.uploadLimit())
            return sendError(res, "the upload is larger than the limit", 413);
        const std::string name = req.has_param("name") ? req.get_param_value("name") : "image";
        sendJson(res, {{"layer", session_.addUpload(name, req.body)}});
    });

    // A built-in emitter source (the demo's word, a disc, a line of text) as a layer.
    http.Post("/api/source", [this](const httplib::Request& req, httplib::Response& res) {
        sendJson(res, {{"layer", session_.setBuiltinSource(bodyJson(req))}});
    });

    http.Post("/api/save", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string path = session_.saveScene(field<std::string>(bodyJson(req), "path"));
        sendJson(res, {{"path", std::filesystem::path(path).lexically_relative(session_.root()).string()}});
    });

    http.Post("/api/render", [this](const httplib::Request& req, httplib::Response& res) {
        const json body = bodyJson(req);
        const std::string output =
            pathUnderRoot(session_.root(), field<std::string>(body, "output"), "render");
        RenderJob job;
        job.scene = session_.sceneSnapshot();
        job.modulePath = session_.modulePath();
        const int first = body.value("first", job.scene.firstFrame);
        const int last = body.value("last", job.scene.firstFrame + job.scene.durationFrames - 1);
        if (last < first || last - first > 100000)
            throw InputError("render: no frames from " + std::to_string(first) + " to " +
                             std::to_string(last));
        for (int f = first; f <= last; ++f) job.plan.frames.push_back(f);
        job.plan.firstFrame = job.scene.firstFrame;
        job.plan.depth = body.value("depth", 8);
        job.plan.downsample = body.value("downsample", 1);
        job.plan.output = output;
        job.plan.jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        // Checked now, so a bad request is answered at once and not as a failed job.
        scene::checkRenderPlan(job.plan);
        scene::prepareOutputs(job.plan);
        sendJson(res, {{"job", jobs_.submit(std::move(job))}});
    });

    http.Get("/api/presets", [](const httplib::Request&, httplib::Response& res) {
        json all = json::array();
        for (const scene::Preset& p : scene::loadPresets())
            all.push_back({{"name", p.name},
                           {"category", p.category},
                           {"description", p.description},
                           {"user", p.user}});
        sendJson(res, all);
    });

    http.Post("/api/presets/apply", [this](const httplib::Request& req, httplib::Response& res) {
        const std::vector<scene::Preset> presets = scene::loadPresets();
        const scene::Preset& preset = scene::findPreset(presets, field<std::string>(bodyJson(req), "name"));
        session_.applySettings(preset.params);
        sendJson(res, {{"name", preset.name}});
    });

    http.Get("/api/presets/thumbnail", [this](const httplib::Request& req, httplib::Response& res) {
        if (!req.has_param("name")) throw InputError("the request lacks \"name\"");
        const std::vector<scene::Preset> presets = scene::loadPresets();
        const scene::Preset& preset = scene::findPreset(presets, req.get_param_value("name"));
        res.set_content(session_.presetThumbnail(preset), "image/png");
    });

    http.Post("/api/presets/save", [this](const httplib::Request& req, httplib::Response& res) {
        const json body = bodyJson(req);
        const std::string name = field<std::string>(body, "name");
        session_.savePreset(name, body.value("category", std::string()),
                            body.value("description", std::string()), body.value("replace", false));
        sendJson(res, {{"name", name}});
    });

    http.Get(R"(/api/render/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
        const json status = jobs_.status(std::stoi(req.matches[1]));
        if (status.is_null()) return sendError(res, "no such render job", 404);
        sendJson(res, status);
    });
}

}  // namespace vorlen::designer
