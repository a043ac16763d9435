// The designer's sound and sprite: an uploaded sound whose level drives parameters (drawn under the
// timeline, followed by the preview, saved as the scene file's "audio"), an uploaded sprite as the
// "Custom Layer", and the requests that are refused on the way.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "designer/running_designer.h"
#include "scene/render_session.h"
#include "support/module_path.h"
#include "support/scratch_folder.h"

namespace vorlen::designer {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class DesignerOverlays : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        base = test::makeScratchFolder("vorlen-designer-overlays");
        root = base / "root";
        fs::create_directories(root);
        // 4 s of silence but for a tone from 2.0 to 2.5 s, small enough for the upload limit; a
        // green sprite.
        const std::string in = "cd '" + base.string() + "' && ffmpeg -y -v error ";
        ASSERT_EQ(std::system((in + "-f lavfi -i sine=frequency=440:duration=4:sample_rate=16000 "
                                    "-af \"volume=enable='not(between(t,2,2.5))':volume=0\" tone.wav")
                                  .c_str()),
                  0);
        ASSERT_EQ(std::system((in + "-f lavfi -i color=c=0x00ff00:size=12x12 -frames:v 1 green.png").c_str()),
                  0);
        SessionOptions options;
        options.modulePath = test::modulePath();
        options.input = test::sourceDir() + "/examples/ramp_scene.json";
        options.root = root.string();
        options.uploadLimit = 256 << 10;
        ServerOptions serverOptions;
        serverOptions.token = "fedcba9876543210fedcba9876543210";
        designer.start(options, serverOptions);
        session = designer.session.get();
    }
    static void TearDownTestSuite() {
        designer.stop();
        fs::remove_all(base);
    }

    static json answer(const httplib::Result& res, int* status) {
        if (status) *status = res ? res->status : -1;
        // The library refuses an oversize body itself, with no text.
        return res && !res->body.empty() ? json::parse(res->body) : json::object();
    }
    static json post(const std::string& path, const json& body, int* status = nullptr) {
        return answer(designer.client().Post(path.c_str(), body.dump(), "application/json"), status);
    }
    static json upload(const std::string& query, const std::string& bytes, int* status = nullptr) {
        return answer(
            designer.client().Post(("/api/upload?" + query).c_str(), bytes, "application/octet-stream"),
            status);
    }
    static json get(const std::string& path) {
        return json::parse(designer.client().Get(path.c_str())->body);
    }
    static std::string preview(int frame) {
        auto res =
            designer.client().Get(("/api/preview?frame=" + std::to_string(frame) + "&downsample=4").c_str());
        EXPECT_EQ(res->status, 200) << res->body;
        return res->body;
    }
    // The saved scene's frame at a quarter size, as `vorlen render` renders it.
    static std::string rendered(const std::string& sceneName, int frame) {
        scene::RenderPlan plan;
        plan.frames = {frame};
        plan.downsample = 4;
        plan.output = (base / ("rendered-" + std::to_string(frame) + ".png")).string();
        plan.quiet = true;
        host::HostPtr host = scene::openModule(test::modulePath());
        scene::loadSceneIntoHost(*host, scene::loadScene((root / sceneName).string()));
        scene::renderFrames(*host, plan);
        return readBytes(plan.output);
    }
    static json param(const std::string& key) {
        for (const json& p : get("/api/params"))
            if (p["key"] == key) return p;
        return json();
    }

    static inline fs::path base, root;
    static inline RunningDesigner designer;
    static inline Session* session = nullptr;
};

TEST_F(DesignerOverlays, ASoundsLevelDrivesThePreviewAndTheSavedSceneRendersIt) {
    EXPECT_TRUE(get("/api/audio")["file"].is_null());
    const std::string before = preview(63);

    int status = 0;
    const json chosen = upload("as=audio&name=tone.wav", readBytes(base / "tone.wav"), &status)["audio"];
    ASSERT_EQ(status, 200) << chosen.dump();
    EXPECT_EQ(chosen["file"], "tone.wav");
    // A level for each of the scene's 120 frames: silence, then the tone from frame 60.
    const json& levels = chosen["levels"];
    ASSERT_EQ(levels.size(), 120u);
    EXPECT_LT(levels[30].get<double>(), 0.01);
    EXPECT_GT(levels[63].get<double>(), 0.5);
    EXPECT_EQ(preview(63), before) << "a sound that drives nothing changes nothing";

    const json driven = post(
        "/api/audio", {{"drive", {{"birth rate", {0, 4000}}}}, {"band", "high"}, {"release", 0.5}}, &status);
    ASSERT_EQ(status, 200) << driven.dump();
    EXPECT_EQ(driven["drive"], (json{{"Birth Rate", {0, 4000}}})) << "named by the parameter's own key";
    EXPECT_LT(driven["levels"][63].get<double>(), 0.2) << "a 440 Hz tone is below the high band";
    const json full = post("/api/audio", {{"drive", {{"Birth Rate", {0, 4000}}}}}, &status);
    ASSERT_EQ(status, 200);
    EXPECT_EQ(full["levels"], levels) << "the default band and smoothing measure as at first";
    EXPECT_TRUE(param("Birth Rate")["driven"]);
    const std::string loud = preview(63);
    EXPECT_NE(loud, before);
    // The drive wins over a value set by hand, as it does in a render.
    post("/api/values", {{"key", "Birth Rate"}, {"value", 500}}, &status);
    ASSERT_EQ(status, 200);
    EXPECT_EQ(preview(63), loud);

    // Saved: the sound is copied beside the scene, and the scene renders the previews' frames.
    post("/api/save", {{"path", "looks/beat.json"}}, &status);
    ASSERT_EQ(status, 200);
    const json saved = json::parse(readBytes(root / "looks/beat.json"));
    const json& audio = saved["audio"];
    EXPECT_EQ(audio["drive"], (json{{"Birth Rate", {0, 4000}}}));
    EXPECT_EQ(audio["band"], "full");
    EXPECT_TRUE(fs::is_regular_file(root / "looks" / audio["file"].get<std::string>())) << audio.dump();
    const std::string quiet = preview(30);
    EXPECT_TRUE(rendered("looks/beat.json", 63) == loud);
    EXPECT_TRUE(rendered("looks/beat.json", 30) == quiet);
    {
        // Opened again, the designer follows the same sound with the same drives.
        SessionOptions options;
        options.modulePath = test::modulePath();
        options.input = (root / "looks/beat.json").string();
        options.root = root.string();
        Session reopened(options);
        const json again = reopened.audio();
        EXPECT_EQ(again["drive"], audio["drive"]);
        EXPECT_EQ(again["levels"], levels);
        EXPECT_TRUE(reopened.preview({.frame = 63, .downsample = 4})->bytes == loud);
    }

    // Without drives the parameter is the user's again; without the sound, nothing follows it.
    EXPECT_TRUE(post("/api/audio", {{"drive", json::object()}}, &status)["drive"].empty());
    EXPECT_FALSE(param("Birth Rate")["driven"]);
    EXPECT_NE(preview(63), loud);
    post("/api/save", {{"path", "looks/undriven.json"}}, &status);
    EXPECT_FALSE(json::parse(readBytes(root / "looks/undriven.json")).contains("audio"))
        << "a sound that drives nothing is left out of the scene file";
    EXPECT_TRUE(post("/api/audio/remove", json::object(), &status)["file"].is_null());
    EXPECT_EQ(status, 200);
    post("/api/values", {{"key", "Birth Rate"}, {"value", 3000}});
}

TEST_F(DesignerOverlays, BadSoundsAndSettingsAreOneClearRefusal) {
    int status = 0;
    post("/api/audio", {{"drive", {{"Birth Rate", {0, 10}}}}}, &status);
    EXPECT_EQ(status, 400) << "no sound chosen yet";
    const std::string tone = readBytes(base / "tone.wav");
    const struct Upload {
        const char* what;
        std::string query, bytes;
        int status;
        std::string says;
    } uploads[] = {
        {"an image", "as=audio&name=ramp.wav", readBytes(test::sourceDir() + "/examples/ramp.png"), 400,
         "cannot read the audio of ramp.wav"},
        {"junk", "as=audio&name=junk.wav", std::string(2000, 'x'), 400, "cannot read the audio of junk.wav"},
        {"empty", "as=audio&name=empty.wav", "", 400, "cannot read"},
        {"cut short", "as=audio&name=cut.wav", tone.substr(0, 30), 400, "cannot read"},
        {"oversize", "as=audio&name=big.wav", tone + std::string(256 << 10, '\0'), 413, ""},
        {"an unknown kind", "as=video&name=tone.wav", tone, 400, "as must be layer, sprite or audio"},
        {"a sprite that is no image", "as=sprite&name=s.png", tone, 400, ""},
    };
    for (const Upload& u : uploads) {
        const json r = upload(u.query, u.bytes, &status);
        EXPECT_EQ(status, u.status) << u.what << ": " << r.dump();
        const std::string error = r.value("error", "");
        EXPECT_NE(error.find(u.says), std::string::npos) << u.what << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << u.what;
        EXPECT_EQ(error.find(session->privateFolder()), std::string::npos) << u.what << ": " << error;
    }
    // The new routes sit behind the same token, Host and Origin checks as every other.
    httplib::Client stranger("127.0.0.1", designer.port);
    EXPECT_EQ(stranger.Post("/api/upload?as=audio&name=t.wav", tone, "application/octet-stream")->status,
              403);
    EXPECT_EQ(stranger.Get("/api/audio")->status, 403);
    auto otherSite = designer.client().Post("/api/audio/remove", {{"Origin", "http://attacker.example"}},
                                            "{}", "application/json");
    EXPECT_EQ(otherSite->status, 403);
    EXPECT_TRUE(get("/api/audio")["file"].is_null()) << "a refused sound is not chosen";

    // A name that climbs out is only a name: the file stays in the session's folder.
    const auto privateFiles = [] {
        size_t n = 0;
        for (const auto& entry : fs::directory_iterator(session->privateFolder()))
            n += entry.path().filename().string().find("tone.wav") != std::string::npos;
        return n;
    };
    const size_t privateBefore = privateFiles();
    ASSERT_EQ(upload("as=audio&name=../../../tone.wav", tone, &status)["audio"]["file"], "tone.wav");
    ASSERT_EQ(status, 200);
    EXPECT_EQ(privateFiles(), privateBefore + 1);
    EXPECT_FALSE(fs::exists(root / "tone.wav"));

    const json settled =
        post("/api/audio", {{"drive", {{"Particle/Size", {2, 6}}}}, {"attack", 0.1}}, &status);
    ASSERT_EQ(status, 200) << settled.dump();
    const struct Setting {
        json body;
        std::string says;
    } settings[] = {
        {{{"file", "/etc/passwd"}}, "audio.file: a sound is chosen by uploading it"},
        {{{"file", "../outside.wav"}}, "audio.file: a sound is chosen by uploading it"},
        {{{"drive", {{"Birth Rate", "lots"}}}}, "audio.drive 'Birth Rate' must be [MIN, MAX]"},
        {{{"drive", {{"Birth Rate", {1}}}}}, "audio.drive 'Birth Rate' must be [MIN, MAX]"},
        {{{"drive", {{"Birth Rate", {1, "2"}}}}}, "audio.drive 'Birth Rate' must be [MIN, MAX]"},
        {{{"drive", {1, 2}}}, "audio needs a \"drive\""},
        {{{"drive", {{"No Such Thing", {0, 1}}}}}, "audio.drive: unknown parameter 'No Such Thing'"},
        {{{"drive", {{"Shape", {1, 3}}}}}, "not a number the audio can drive"},
        {{{"band", "treble"}}, "audio.band must be full, low, mid or high"},
        {{{"band", 3}}, "audio.band must be full, low, mid or high"},
        {{{"attack", "fast"}}, "audio.attack must be a number of seconds"},
        {{{"release", 11}}, "audio.release must be from 0 to 10 seconds"},
        {{{"volume", 2}}, "unknown key 'volume' in audio"},
    };
    for (const Setting& c : settings) {
        const json r = post("/api/audio", c.body, &status);
        EXPECT_EQ(status, 400) << c.body.dump();
        EXPECT_NE(r.value("error", "").find(c.says), std::string::npos) << c.body.dump() << ": " << r.dump();
    }
    auto notJson = designer.client().Post("/api/audio", "[1, 2]", "application/json");
    EXPECT_EQ(notJson->status, 400);
    EXPECT_EQ(get("/api/audio"), settled) << "a refused setting changes nothing";
    post("/api/audio/remove", json::object());
}

TEST_F(DesignerOverlays, AnUploadedSpriteIsTheCustomLayerAndIsSavedAsOne) {
    const size_t layersBefore = get("/api/session")["layers"].size();
    const std::string before = preview(40);
    int status = 0;
    const std::string green = readBytes(base / "green.png");
    EXPECT_EQ(upload("as=sprite&name=green.png", green, &status)["layer"], "Sprite");
    ASSERT_EQ(status, 200);
    const json values = get("/api/values");
    EXPECT_EQ(values["45"], "Sprite");  // Custom Layer
    EXPECT_EQ(values["41"], 9);         // Shape: Layer
    const std::string sprites = preview(40);
    EXPECT_NE(sprites, before);
    // A second sprite replaces the first.
    EXPECT_EQ(upload("as=sprite&name=again.png", green, &status)["layer"], "Sprite");
    EXPECT_EQ(get("/api/session")["layers"].size(), layersBefore + 1);
    EXPECT_EQ(preview(40), sprites);

    post("/api/save", {{"path", "looks/sprite.json"}}, &status);
    ASSERT_EQ(status, 200);
    const json saved = json::parse(readBytes(root / "looks/sprite.json"));
    EXPECT_EQ(saved["effect"]["params"]["Shape"], "Layer");
    EXPECT_EQ(saved["effect"]["params"]["Custom Layer"], "Sprite");
    const json& layer = saved["layers"].back();
    EXPECT_EQ(layer["name"], "Sprite");
    EXPECT_TRUE(readBytes(root / "looks" / layer["source"].get<std::string>()) == green);
    EXPECT_TRUE(rendered("looks/sprite.json", 40) == sprites);
    post("/api/values", {{"key", "Shape"}, {"value", "Soft Circle"}});
}

}  // namespace
}  // namespace vorlen::designer
