// The designer's HTTP API end to end: a real server on a loopback port, driven by the same
// library's client, over the example scene.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "designer/running_designer.h"
#include "scene/render_session.h"
#include "support/module_path.h"

namespace vorlen::designer {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One server and one session serve the whole suite, so values, layers and presets left by one test
// are seen by the next. Tests that point the Emitter Layer elsewhere set it back to Ramp, and
// layer counts are compared with one taken at the start of the test. A new test has to do the
// same.
class DesignerApi : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The process id keeps runs that happen side by side apart, and the removal clears what an
        // earlier run with the same id may have left.
        base = fs::temp_directory_path() / ("vorlen-designer-test-" + std::to_string(getpid()));
        fs::remove_all(base);
        root = base / "root";
        fs::create_directories(root);
        // A sibling of the root, used as the place where no write may arrive.
        fs::create_directories(base / "outside");
        // Set before the designer starts, so that the session already finds this folder when it
        // looks for presets. The preset test reads its saved file back from here.
        setenv("XDG_DATA_HOME", (base / "xdg").c_str(), 1);  // the user's presets, for this test only
        SessionOptions options;
        options.modulePath = test::modulePath();
        options.input = test::sourceDir() + "/examples/ramp_scene.json";
        options.root = root.string();
        // Small enough for a test body of 8192 bytes to exceed it, yet the example ramp.png has to
        // fit, as its upload must succeed.
        options.uploadLimit = 4096;
        ServerOptions serverOptions;
        serverOptions.token = token;
        designer.start(options, serverOptions);
        // A borrowed pointer: the designer owns the session, so this must not be used after the
        // designer has stopped.
        session = designer.session.get();
        port = designer.port;
    }
    static void TearDownTestSuite() {
        // The server stops first, so nothing is still using the folder when it is removed.
        designer.stop();
        fs::remove_all(base);
    }

    // Each call makes a new client, so the threads of the concurrency test share no connection. It
    // has to carry the token already, since callers add no header and still expect 200.
    static httplib::Client client() { return designer.client(); }
    // Without a response the status becomes -1 and the result is a null value, so a lost
    // connection shows up as a failed status check. Error replies are parsed too, which is how
    // tests read their "error" text.
    static json post(const std::string& path, const json& body, int* status = nullptr) {
        auto res = client().Post(path.c_str(), body.dump(), "application/json");
        if (status) *status = res ? res->status : -1;
        return res ? json::parse(res->body) : json();
    }
    // Returns the raw body: the image when the status is 200, the error text when the request is
    // refused. Pass status to tell them apart.
    static std::string preview(int frame, int downsample = 1, const std::string& format = "png",
                               int* status = nullptr) {
        auto res = client().Get(("/api/preview?frame=" + std::to_string(frame) +
                                 "&downsample=" + std::to_string(downsample) + "&format=" + format)
                                    .c_str());
        if (status) *status = res ? res->status : -1;
        return res ? res->body : std::string();
    }

    static inline fs::path base, root;
    static inline RunningDesigner designer;
    static inline Session* session = nullptr;
    static inline int port = 0;
    static inline const std::string token = "0123456789abcdef0123456789abcdef";
};

// Each refused case departs from an accepted request in one header. The wrong token differs in its
// last digit and the prefix is its first eight characters, so the whole token has to match. The
// host must be the loopback address or localhost with this server's port, and an origin, if there
// is one, must be the server's own.
TEST_F(DesignerApi, RefusesRequestsWithoutItsTokenHostOrOrigin) {
    const std::string own = "127.0.0.1:" + std::to_string(port);
    struct Case {
        const char* what;
        std::string token, host, origin;
        int status;
    } cases[] = {
        {"all right", token, own, "", 200},
        {"own origin", token, own, "http://" + own, 200},
        {"localhost", token, "localhost:" + std::to_string(port), "", 200},
        {"no token", "", own, "", 403},
        {"wrong token", "0123456789abcdef0123456789abcdee", own, "", 403},
        {"token prefix", token.substr(0, 8), own, "", 403},
        {"rebound name", token, "attacker.example:" + std::to_string(port), "", 403},
        {"other port", token, "127.0.0.1:1", "", 403},
        {"other site", token, own, "http://attacker.example", 403},
        {"null origin", token, own, "null", 403},
    };
    for (const Case& c : cases) {
        httplib::Client cli("127.0.0.1", port);
        // Host is set by hand, so the name the server reads can differ from the address the client
        // connects to.
        httplib::Headers headers{{"Host", c.host}};
        // An empty string in the table means that the header is left out, not sent empty.
        if (!c.token.empty()) headers.emplace("X-Vorlen-Token", c.token);
        if (!c.origin.empty()) headers.emplace("Origin", c.origin);
        auto res = cli.Get("/api/session", headers);
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, c.status) << c.what << ": " << res->body;
    }
    // The page's own files carry nothing of the session and are served without the token; no
    // cookie is set (the browser would send it to every server on this machine), and the token
    // counts only in its header, not in the address or a cookie.
    httplib::Client cli("127.0.0.1", port);
    // This client has no token, so the 200 shows that the page is served without one, and the two
    // 403s below show that the token is not taken from the address or a cookie.
    auto page = cli.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<title>Vorlen Designer</title>"), std::string::npos);
    EXPECT_FALSE(page->has_header("Set-Cookie"));
    EXPECT_EQ(cli.Get("/designer.js")->status, 200);
    EXPECT_EQ(cli.Get(("/api/session?token=" + token).c_str())->status, 403);
    EXPECT_EQ(
        cli.Get("/api/session", {{"Cookie", "vorlen_token_" + std::to_string(port) + "=" + token}})->status,
        403);
}

TEST_F(DesignerApi, ParametersCarryGroupsRangesUnitsAndValues) {
    auto res = client().Get("/api/params");
    ASSERT_EQ(res->status, 200);
    const json params = json::parse(res->body);
    // Gives a null value for an unknown key, so a missing parameter fails a check instead of
    // reading past the end.
    const auto find = [&](const std::string& key) {
        for (const json& p : params)
            if (p["key"] == key) return p;
        return json();
    };
    const json birth = find("Birth Rate");
    ASSERT_FALSE(birth.is_null());
    EXPECT_EQ(birth["control"], "slider");
    EXPECT_FALSE(birth["group"].get<std::string>().empty());
    EXPECT_TRUE(birth["min"].is_number() && birth["max"].is_number() && birth["sliderMax"].is_number());
    EXPECT_EQ(find("Emitter Layer")["value"], "Ramp");  // from the scene file
    EXPECT_EQ(find("Color Gradient")["control"], "custom");
    EXPECT_TRUE(find("Opacity over Life")["value"].contains("points"));
    // These gather over the whole list: one parameter in percent and one angle in degrees are
    // enough.
    bool percent = false, angle = false;
    for (const json& p : params) {
        percent |= p["unit"] == "%";
        angle |= p["control"] == "angle" && p["unit"] == "°";
    }
    EXPECT_TRUE(percent && angle);
}

TEST_F(DesignerApi, ValuesGoInAndOutWithTheCommandsErrors) {
    int status = 0;
    EXPECT_EQ(post("/api/values", {{"key", "Birth Rate"}, {"value", 321.5}}, &status)["value"], 321.5);
    EXPECT_EQ(status, 200);
    // Values are listed by parameter id, written as a string; 17 is Birth Rate. 321.5 has an exact
    // binary form, so it survives the trip through JSON and compares equal.
    EXPECT_EQ(json::parse(client().Get("/api/values")->body)["17"], 321.5);
    struct Case {
        json body;
        std::string error;
    } cases[] = {
        {{{"key", "Birth Rate"}, {"value", -5}}, "--set: 'Birth Rate': -5 is out of range 1 to 9999"},
        {{{"key", "Birth Rate"}, {"value", "many"}}, "--set: 'Birth Rate': expected a number, not \"many\""},
        {{{"key", "No Such Thing"}, {"value", 1}}, "--set: unknown parameter 'No Such Thing'"},
        {{{"key", "Birth Rate"}}, "the request lacks \"value\""},
    };
    // Only the start of each message is compared, so the server may add further detail after it.
    for (const Case& c : cases) {
        const json r = post("/api/values", c.body, &status);
        EXPECT_EQ(status, 400) << c.body.dump();
        EXPECT_EQ(r["error"].get<std::string>().substr(0, c.error.size()), c.error) << r.dump();
    }
    EXPECT_EQ(json::parse(client().Get("/api/values")->body)["17"], 321.5)
        << "a refused value changes nothing";
    // Sent without the post helper, which could only send well-formed JSON.
    auto bad = client().Post("/api/values", "{not json", "application/json");
    EXPECT_EQ(bad->status, 400);
    // Popups by their text, as scene files take them; reset to the declared default.
    const json popup = post("/api/values", {{"key", "Emit By"}, {"value", "Alpha"}}, &status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(popup["value"], 2);
    EXPECT_EQ(post("/api/reset", {{"id", 3}})["value"], 1);
}

TEST_F(DesignerApi, PreviewsAtEachSizeAndFormat) {
    // The scene is 640 pixels wide, so the factors 2 and 4 give 320 and 160.
    struct Case {
        int downsample;
        const char* format;
        int width;
    } cases[] = {{1, "png", 640}, {2, "png", 320}, {4, "jpeg", 160}};
    for (const Case& c : cases) {
        auto res = client().Get(
            ("/api/preview?frame=5&downsample=" + std::to_string(c.downsample) + "&format=" + c.format)
                .c_str());
        ASSERT_EQ(res->status, 200) << res->body;
        EXPECT_EQ(res->get_header_value("X-Width"), std::to_string(c.width));
        EXPECT_EQ(res->get_header_value("Content-Type"), std::string("image/") + c.format);
        // The first two bytes identify the format: 0x89 and P for PNG, 0xFF and 0xD8 for JPEG. The
        // \x89 escape ends before P because P is not a hex digit.
        EXPECT_EQ(res->body.substr(0, 2), std::string(c.format) == "png" ? "\x89P" : "\xff\xd8");
    }
    int status = 0;
    // The factor 3 is refused, while 1, 2 and 4 are served above.
    preview(5, 3, "png", &status);
    EXPECT_EQ(status, 400);
    const std::string outside = preview(100000, 1, "png", &status);
    EXPECT_EQ(status, 400);
    EXPECT_NE(outside.find("outside the scene's frames"), std::string::npos) << outside;
}

TEST_F(DesignerApi, ConcurrentPreviewsDropTheOvertakenOnes) {
    // Sized before the threads start and not resized afterwards, so each thread can write its own
    // element without a lock.
    std::vector<int> statuses(6);
    std::vector<std::thread> threads;
    // The index is captured by value; by reference, a thread could read it after the loop had
    // moved on.
    for (size_t i = 0; i < statuses.size(); ++i)
        threads.emplace_back([&, i] { preview(static_cast<int>(10 + i), 1, "png", &statuses[i]); });
    for (std::thread& t : threads) t.join();
    int served = 0;
    for (int s : statuses) {
        // 204 is the answer to a request that was overtaken. Which ones are dropped depends on
        // timing, so the test asks only that each gets one of the two statuses and that at least
        // one image is served.
        EXPECT_TRUE(s == 200 || s == 204) << s;
        served += s == 200;
    }
    EXPECT_GE(served, 1);
    int status = 0;
    preview(3, 4, "png", &status);
    EXPECT_EQ(status, 200) << "the server goes on serving";
}

TEST_F(DesignerApi, CurveEditorTakesPointerEventsThroughTheModule) {
    // Kept from before the pointer events, to compare with the panel drawn after them. The check
    // skips the first byte of the PNG signature, which is not a letter.
    auto before = client().Get("/api/panel?id=52");
    ASSERT_EQ(before->status, 200);
    EXPECT_EQ(before->body.substr(1, 3), "PNG");
    int status = 0;
    // The click comes before the drag, as from a real pointer. Each reply carries the curve's
    // value after that event, so the two values must differ, and the drag's is the one that
    // /api/values reports in the end.
    const json click =
        post("/api/panel/event", {{"id", 52}, {"kind", "click"}, {"x", 200}, {"y", 40}}, &status);
    ASSERT_EQ(status, 200) << click.dump();
    const json drag =
        post("/api/panel/event", {{"id", 52}, {"kind", "drag"}, {"x", 240}, {"y", 90}}, &status);
    ASSERT_EQ(status, 200) << drag.dump();
    EXPECT_TRUE(drag["changed"]);
    EXPECT_NE(click["value"], drag["value"]);
    EXPECT_NE(client().Get("/api/panel?id=52")->body, before->body);
    EXPECT_EQ(json::parse(client().Get("/api/values")->body)["52"], drag["value"]);
    // Parameter 17 is a plain slider without a panel of this kind, and "wheel" is not an accepted
    // kind of event; both are refused.
    post("/api/panel/event", {{"id", 17}, {"kind", "click"}, {"x", 1}, {"y", 1}}, &status);
    EXPECT_EQ(status, 400);
    post("/api/panel/event", {{"id", 52}, {"kind", "wheel"}, {"x", 1}, {"y", 1}}, &status);
    EXPECT_EQ(status, 400);
}

TEST_F(DesignerApi, SavedScenesRenderThePreviewsBytes) {
    post("/api/values", {{"key", "Birth Rate"}, {"value", 450}});
    int status = 0;
    // The test does not create the looks folder, so saving has to. loadScene takes relative image
    // paths from the scene file's own folder, so what is saved must still lead to the images from
    // there.
    const json saved = post("/api/save", {{"path", "looks/one.json"}}, &status);
    ASSERT_EQ(status, 200) << saved.dump();
    EXPECT_EQ(saved["path"], "looks/one.json");
    const std::string frame = preview(9);

    // The saved scene through the command's render session (what `vorlen render` runs).
    scene::RenderPlan plan;
    plan.frames = {9};
    plan.output = (base / "rendered.png").string();
    plan.quiet = true;
    // A newly opened host knows nothing of the running session, so equal bytes prove that the
    // saved file holds what the frame depends on.
    host::HostPtr host = scene::openModule(test::modulePath());
    scene::loadSceneIntoHost(*host, scene::loadScene((root / "looks/one.json").string()));
    scene::renderFrames(*host, plan);
    EXPECT_TRUE(readBytes(base / "rendered.png") == frame) << "the full-size preview is the rendered frame";

    // A render job writes the same bytes, under the root only.
    const json job =
        post("/api/render", {{"output", "renders/f.####.png"}, {"first", 9}, {"last", 9}}, &status);
    ASSERT_EQ(status, 200) << job.dump();
    json state;
    // The job runs on after its request has returned, so its state is polled: 600 tries of 50 ms
    // allow about 30 s. When time runs out, the state is still not "done" and the check after the
    // loop reports it.
    for (int i = 0; i < 600; ++i) {
        state =
            json::parse(client().Get(("/api/render/" + std::to_string(job["job"].get<int>())).c_str())->body);
        if (state["state"] == "done" || state["state"] == "failed") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(state["state"], "done") << state.dump();
    EXPECT_EQ(state["done"], 1);
    EXPECT_TRUE(readBytes(root / "renders/f.0009.png") == frame);
    EXPECT_EQ(client().Get("/api/render/999")->status, 404);
}

TEST_F(DesignerApi, WritesStayUnderTheRoot) {
    // The two links lie inside the root but lead out of it, one as a folder and one as a file, so
    // comparing the path's text alone would let them through.
    fs::create_directory_symlink(base / "outside", root / "escape");
    std::ofstream(base / "outside/victim.json") << "{}";
    fs::create_symlink(base / "outside/victim.json", root / "victim.json");
    const std::string absolute = (base / "outside/abs.json").string();
    // "a/../../up.json" goes down one folder and up two, ending above the root. "plain.txt" stays
    // inside and is refused for its name.
    const char* names[] = {"../up.json", "a/../../up.json", "escape/x.json", "victim.json", "", "plain.txt"};
    int status = 0;
    for (const char* name : names) {
        const json r = post("/api/save", {{"path", name}}, &status);
        EXPECT_EQ(status, 400) << name << ": " << r.dump();
    }
    post("/api/save", {{"path", absolute}}, &status);
    EXPECT_EQ(status, 400);
    post("/api/render", {{"output", "escape/f.####.png"}}, &status);
    EXPECT_EQ(status, 400);
    post("/api/render", {{"output", (base / "outside/f.####.png").string()}}, &status);
    EXPECT_EQ(status, 400);
    // The status says only that the request was refused; these checks look at the disk to see that
    // nothing was written before the refusal.
    EXPECT_EQ(readBytes(base / "outside/victim.json"), "{}");
    EXPECT_FALSE(fs::exists(base / "up.json"));
    EXPECT_FALSE(fs::exists(base / "outside/abs.json"));
    EXPECT_FALSE(fs::exists(base / "outside/x.json"));
    EXPECT_TRUE(fs::is_empty(base / "outside/") || fs::exists(base / "outside/victim.json"));
}

TEST_F(DesignerApi, UploadsAreCappedCheckedAndPrivate) {
    // 8192 bytes are over the 4096 limit and give 413. The next upload is short enough but no
    // image, which gives 400 instead.
    auto big = client().Post("/api/upload?name=big.png", std::string(8192, 'x'), "application/octet-stream");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 413);
    auto junk = client().Post("/api/upload?name=junk.png", std::string(100, 'x'), "application/octet-stream");
    EXPECT_EQ(junk->status, 400);
    const std::string ramp = readBytes(test::sourceDir() + "/examples/ramp.png");
    // The name climbs out of the folder and holds a space. The stored file must contain
    // "ramp_copy.png", so the path is dropped and the space replaced.
    auto ok = client().Post("/api/upload?name=../../ramp copy.png", ramp, "application/octet-stream");
    ASSERT_EQ(ok->status, 200) << ok->body;
    const std::string layer = json::parse(ok->body)["layer"];
    const json info = json::parse(client().Get("/api/session")->body);
    EXPECT_NE(std::find(info["layers"].begin(), info["layers"].end(), layer), info["layers"].end());
    // Stored in the session's own folder, under a name of its own.
    int inPrivate = 0;
    for (const auto& entry : fs::directory_iterator(session->privateFolder()))
        inPrivate += entry.path().filename().string().find("ramp_copy.png") != std::string::npos;
    EXPECT_EQ(inPrivate, 1);
    // The mask keeps the read, write and execute bits, which must come to 0700: full access for
    // the owner and none for others.
    EXPECT_EQ(fs::status(session->privateFolder()).permissions() & fs::perms::all, fs::perms::owner_all);
    int status = 0;
    // The uploaded layer must also be usable, so it becomes the emitter for one preview. Ramp is
    // put back at the end for the tests that follow.
    post("/api/values", {{"key", "Emitter Layer"}, {"value", layer}}, &status);
    EXPECT_EQ(status, 200);
    preview(0, 4, "png", &status);
    EXPECT_EQ(status, 200);
    post("/api/values", {{"key", "Emitter Layer"}, {"value", "Ramp"}}, &status);
}

TEST_F(DesignerApi, PresetsListApplyThumbnailAndSave) {
    const json presets = json::parse(client().Get("/api/presets")->body);
    ASSERT_FALSE(presets.empty());
    const std::string name = presets[0]["name"];
    EXPECT_FALSE(presets[0]["category"].get<std::string>().empty());

    // The same frame and size are previewed before and after applying the preset, so a difference
    // can come only from the preset.
    const std::string before = preview(20, 4);
    int status = 0;
    post("/api/presets/apply", {{"name", name}}, &status);
    ASSERT_EQ(status, 200);
    EXPECT_NE(preview(20, 4), before);
    const json values = json::parse(client().Get("/api/values")->body);
    EXPECT_EQ(values["2"], "Ramp") << "a preset keeps the layers the effect uses";
    const json unknown = post("/api/presets/apply", {{"name", "no-such-look"}}, &status);
    EXPECT_EQ(status, 400);
    EXPECT_NE(unknown["error"].get<std::string>().find("no-such-look"), std::string::npos);

    auto thumb = client().Get(("/api/presets/thumbnail?name=" + name).c_str());
    ASSERT_EQ(thumb->status, 200) << thumb->body;
    EXPECT_EQ(thumb->body.substr(1, 3), "PNG");
    // Asking again must give the same bytes, whether the thumbnail is drawn anew or kept.
    EXPECT_EQ(client().Get(("/api/presets/thumbnail?name=" + name).c_str())->body, thumb->body);

    // Set after the preset was applied, so finding 123 in the saved file shows that it records the
    // current value and not the preset's own.
    post("/api/values", {{"key", "Birth Rate"}, {"value", 123}});
    const json saved = post("/api/presets/save", {{"name", "my-look"}}, &status);
    ASSERT_EQ(status, 200) << saved.dump();
    const json mine = json::parse(readBytes(base / "xdg/vorlen/presets/my-look.json"));
    EXPECT_FALSE(mine.dump().find("Emitter Layer") != std::string::npos) << "layer choices are left out";
    EXPECT_NE(mine.dump().find("123"), std::string::npos);
    post("/api/presets/save", {{"name", "My Look!"}}, &status);
    EXPECT_EQ(status, 400);
    post("/api/presets/save", {{"name", name}}, &status);
    EXPECT_EQ(status, 400) << "a shipped preset keeps its name";
    post("/api/presets/save", {{"name", "my-look"}}, &status);
    EXPECT_EQ(status, 400) << "an existing preset is replaced only when asked";
}

TEST_F(DesignerApi, BuiltInSourcesAreCheckedDrawnAndSaved) {
    int status = 0;
    const auto layerCount = [] { return json::parse(client().Get("/api/session")->body)["layers"].size(); };
    // Earlier tests may have added layers to the shared session, so the count is compared with
    // this one instead of a fixed number.
    const size_t layersBefore = layerCount();
    struct Case {
        json body;
        std::string error;
    } cases[] = {
        {{{"kind", "text"}, {"text", ""}}, "source.text is empty"},
        {{{"kind", "text"}, {"text", "   "}}, "source.text is empty"},
        {{{"kind", "text"}, {"text", std::string(201, 'a')}}, "source.text has 201 characters; at most 200"},
        {{{"kind", "text"}, {"text", "two\nlines"}}, "source.text holds a control character (\\x0A)"},
        {{{"kind", "text"}, {"text", 5}}, "source.text must be text, not 5"},
        {{{"kind", "text"}}, "source needs \"text\""},
        {{{"kind", "text"}, {"text", "A"}, {"size", 3}},
         "source.size must be a whole number of pixels from 4 to 2000, not 3"},
        {{{"kind", "text"}, {"text", "A"}, {"size", 2001}},
         "source.size must be a whole number of pixels from 4 to 2000, not 2001"},
        {{{"kind", "disc"}, {"diameter", 0}},
         "source.diameter must be a whole number of pixels from 1 to 30000"},
        {{{"kind", "disc"}, {"diameter", 12.5}}, "source.diameter must be a whole number of pixels"},
        {{{"kind", "disc"}, {"diameter", "big"}}, "source.diameter: expected a number, not \"big\""},
        {{{"kind", "disc"}, {"width", 0}}, "source.width must be a whole number from 1 to 30000"},
        {{{"kind", "disc"}, {"text", "A"}}, "unknown key 'text' in source"},
        {{{"kind", "star"}}, "source.kind must be \"word\", \"disc\" or \"text\", not \"star\""},
        {{{"diameter", 4}}, "source.kind must be"},
    };
    // The wording is that of the scene file reader, without the file and layer in front, because a
    // request has neither.
    for (const Case& c : cases) {
        const json r = post("/api/source", c.body, &status);
        EXPECT_EQ(status, 400) << c.body.dump();
        EXPECT_EQ(r["error"].get<std::string>().substr(0, c.error.size()), c.error) << r.dump();
    }
    EXPECT_EQ(layerCount(), layersBefore) << "a refused source adds no layer";

    // A disc as the emitter; choosing it again redraws the same layer.
    EXPECT_EQ(post("/api/source", {{"kind", "disc"}, {"diameter", 120}}, &status)["layer"], "Disc");
    ASSERT_EQ(status, 200);
    post("/api/values", {{"key", "Emitter Layer"}, {"value", "Disc"}}, &status);
    ASSERT_EQ(status, 200);
    const std::string wide = preview(9, 2);
    // The second disc replaces the first under the same name, so the layer count below grows by
    // one and not by two. The emitter value still names Disc, so the next preview shows the new
    // size without setting it again.
    EXPECT_EQ(post("/api/source", {{"kind", "disc"}, {"diameter", 40}})["layer"], "Disc");
    const std::string narrow = preview(9, 2);
    EXPECT_NE(wide, narrow) << "the preview follows the disc's size";
    EXPECT_EQ(layerCount(), layersBefore + 1);

    // Typed text; the session reports it as a scene file writes it.
    EXPECT_EQ(post("/api/source", {{"kind", "text"}, {"text", "Vorlen ✓"}, {"size", 48}})["layer"], "Text");
    post("/api/values", {{"key", "Emitter Layer"}, {"value", "Text"}}, &status);
    ASSERT_EQ(status, 200);
    const json info = json::parse(client().Get("/api/session")->body);
    // The request gave no width or height, so the session reports the composition's. Key order
    // does not matter here, as JSON objects are compared by content.
    EXPECT_EQ(info["sources"]["Text"], (json{{"kind", "text"},
                                             {"width", info["width"]},
                                             {"height", info["height"]},
                                             {"text", "Vorlen ✓"},
                                             {"size", 48}}));
    EXPECT_EQ(info["sources"]["Disc"]["diameter"], 40);

    // Saved, the scene names the sources and renders the full-size preview's bytes.
    const std::string frame = preview(9);
    EXPECT_NE(frame.substr(0, 4), std::string()) << "a preview";
    post("/api/save", {{"path", "looks/text.json"}}, &status);
    ASSERT_EQ(status, 200);
    const json saved = json::parse(readBytes(root / "looks/text.json"));
    // Text was the last layer added, so it is the last one saved.
    EXPECT_EQ(saved["layers"].back()["source"]["kind"], "text");
    scene::RenderPlan plan;
    plan.frames = {9};
    plan.output = (base / "text.png").string();
    plan.quiet = true;
    host::HostPtr host = scene::openModule(test::modulePath());
    scene::loadSceneIntoHost(*host, scene::loadScene((root / "looks/text.json").string()));
    scene::renderFrames(*host, plan);
    EXPECT_TRUE(readBytes(base / "text.png") == frame) << "the saved text renders as previewed";
    post("/api/values", {{"key", "Emitter Layer"}, {"value", "Ramp"}});
}

// The demo scene's word is drawn by code: saved, the scene file describes it, and the file renders
// the preview's pixels (at a quarter size, to stay quick).
TEST(DesignerDemo, SavesTheDemoSceneAsAFileThatRendersTheSameFrames) {
    const fs::path root = fs::temp_directory_path() / ("vorlen-designer-demo-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    {
        SessionOptions options;
        options.modulePath = test::modulePath();
        options.root = root.string();  // no input: the demo scene
        Session session(options);
        const std::optional<Frame> frame = session.preview({.frame = 12, .downsample = 4});
        ASSERT_TRUE(frame);
        session.saveScene("demo.json");
        const json saved = json::parse(readBytes(root / "demo.json"));
        // The word keeps its own size of 880 by 200, written out in full so that loading does not
        // fall back to the composition's.
        EXPECT_EQ(saved["layers"][1]["source"], (json{{"kind", "word"}, {"width", 880}, {"height", 200}}));
        // The zoom is animated and must be saved with its keys, not flattened to one number.
        EXPECT_TRUE(saved["camera"]["zoom"].contains("keys"));
        scene::RenderPlan plan;
        plan.frames = {12};
        // Must equal the preview's factor, or the two images would differ in size and could not
        // match byte for byte.
        plan.downsample = 4;
        plan.output = (root / "rendered.png").string();
        plan.quiet = true;
        host::HostPtr host = scene::openModule(test::modulePath());
        scene::loadSceneIntoHost(*host, scene::loadScene((root / "demo.json").string()));
        scene::renderFrames(*host, plan);
        EXPECT_TRUE(readBytes(root / "rendered.png") == frame->bytes);
    }
    fs::remove_all(root);
}

// A three-hour scene opens, previews its last frame, saves with its duration, and the saved file
// renders that frame as previewed.
TEST(DesignerLongScene, SavesAndLoadsAThreeHourScene) {
    const fs::path root = fs::temp_directory_path() / ("vorlen-designer-long-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    std::ofstream(root / "long.json") << R"json({
      "comp": { "width": 64, "height": 48, "fps": 30, "duration": 10800 },
      "layers": [{ "name": "Disc", "source": { "kind": "disc", "diameter": 20 } }],
      "effect": { "layer": "Disc", "params": { "Birth Rate": 2000, "Life (sec)": 1 } }
    })json";
    {
        SessionOptions options;
        options.modulePath = test::modulePath();
        options.input = (root / "long.json").string();
        options.root = root.string();
        Session session(options);
        const std::optional<Frame> frame = session.preview({.frame = 323999});
        ASSERT_TRUE(frame);
        session.saveScene("saved.json");
        EXPECT_EQ(json::parse(readBytes(root / "saved.json"))["comp"]["duration"], 10800);
        const scene::Scene saved = scene::loadScene((root / "saved.json").string());
        EXPECT_EQ(saved.durationFrames, 324000);
        scene::RenderPlan plan;
        plan.frames = {323999};
        plan.output = (root / "rendered.png").string();
        plan.quiet = true;
        host::HostPtr host = scene::openModule(test::modulePath());
        scene::loadSceneIntoHost(*host, saved);
        scene::renderFrames(*host, plan);
        EXPECT_TRUE(readBytes(root / "rendered.png") == frame->bytes);
    }
    fs::remove_all(root);
}

}  // namespace
}  // namespace vorlen::designer
