// Presets: every shipped look loads, names real parameters with valid values and renders
// particles the same way twice; a preset reached through --preset, a scene file's
// effect.preset or its values written out gives the same frame; later values override it; bad
// presets stop the command with one line and no output.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "cli_fixture.h"
#include "scene/demo_scene.h"
#include "scene/param_catalog.h"
#include "scene/presets.h"
#include "scene/render_session.h"

namespace vorlen::cli::test {
namespace {

using nlohmann::json;

// A 160 x 90 composition whose effect layer is its own emitter: a white square on transparent.
std::string sceneText(const json& effect) {
    // render.frames takes the same text as --frames. It names a single frame, so an -o name
    // without a frame pattern will do. Frame 20 at 30 fps is two thirds of a second into the
    // 2-second composition, which leaves time for births before the picture is taken.
    json scene = {
        {"comp", {{"width", 160}, {"height", 90}, {"fps", 30}, {"duration", 2}}},
        {"layers", json::array({{{"name", "Square"},
                                 {"source", {{"solid", {1, 1, 1, 1}}, {"width", 48}, {"height", 32}}}}})},
        {"render", {{"frames", "20"}}}};
    // A null effect leaves the key out instead of writing "effect": null, so such a scene sets no
    // parameter and the preset has to come from --preset.
    if (!effect.is_null()) scene["effect"] = effect;
    return scene.dump(2);
}

// Reads the preset straight from the source tree and returns its params as they stand, without
// readPresetText, so a scene built from them doesn't depend on the preset code it is compared
// with. The result is a copy, made before the parsed temporary goes away. A file with no "params"
// would give null here, not an error.
json shippedPresetParams(const std::string& name) {
    return json::parse(
        readText(std::filesystem::path(VORLEN_SOURCE_DIR) / "presets" / (name + ".json")))["params"];
}

// Takes alpha above zero as a sign of a particle, which holds only for a frame whose background is
// transparent.
bool anyParticle(const host::Image& image) {
    for (const host::Rgba& p : image.pixels)
        if (p.a > 0.0f) return true;
    return false;
}

// The presets compiled in, read without the user's folder so the tests see only what ships.
std::vector<Preset> shippedPresets() {
    // The label passed with each text opens the message of any error, so a preset that doesn't
    // read is named by its file. ValuesIn also calls this function while gtest registers its
    // tests, outside any test body, so an exception thrown here at that point is not reported as
    // one test's failure.
    std::vector<Preset> presets;
    for (const EmbeddedPreset& file : shippedPresetFiles())
        presets.push_back(readPresetText(file.text, std::string("presets/") + file.fileName, false));
    return presets;
}

TEST(PresetLibrary, ShippedPresetsAreFortyOrMoreWithDistinctNamesInKnownCategories) {
    const std::vector<Preset> presets = shippedPresets();
    EXPECT_GE(presets.size(), 40u);
    // Names must be unique here for a second reason: they become the names of the ShippedPreset
    // cases, and gtest refuses two cases with the same name.
    std::set<std::string> names;
    const std::set<std::string> categories(categoryOrder().begin(), categoryOrder().end());
    for (const Preset& preset : presets) {
        // insert() reports in second whether the name was new, so the failure is raised at the
        // second preset that carries it.
        EXPECT_TRUE(names.insert(preset.name).second) << preset.name << ": two presets share the name";
        EXPECT_TRUE(categories.count(preset.category)) << preset.name << ": " << preset.category;
    }
}

// One case per preset, so that they run side by side and a failure names the preset.
class ShippedPreset : public testing::TestWithParam<Preset> {};

TEST_P(ShippedPreset, ValidatesAndRendersParticlesDeterministically) {
    const Preset& preset = GetParam();
    // Each case opens a host of its own, so no value set by one preset is still there when the
    // next is loaded.
    const host::HostPtr host = openModule(vorlen::test::modulePath());
    const std::vector<ParamInfo> catalog = paramCatalog(*host);
    for (const ParamSetting& setting : preset.params) {
        const ParamInfo& param = resolveParamKey(catalog, setting.key);  // throws for an unknown name
        // A layer choice points at a layer of one composition, which another scene need not have.
        // Saving a scene as a preset drops such choices for the same reason.
        EXPECT_NE(param.definition->def.param_type, PF_Param_LAYER)
            << setting.key << ": a preset sets the look, never a layer";
    }
    // Loading applies every value through the module's own table: ranges and popup texts.
    ASSERT_NO_THROW(loadSceneIntoHost(*host, presetStage(preset.params)));
    // The frame is the one presetStage is meant to be seen at. A preset whose particles appear
    // later than that fails below, even if it shows plenty afterwards.
    host::RenderRequest request;
    request.frame = kPresetStageFrame;
    // One sixth on each axis leaves one thirty-sixth of the pixels to render, which counts with
    // forty or more cases rendering twice each.
    request.downsampleX = request.downsampleY = {1, 6};  // 160 x 90
    const host::RenderResult first = host::render(*host, request);
    // Stops here on an error, because the size and pixels read below mean nothing after a failed
    // render.
    ASSERT_EQ(first.err, PF_Err_NONE);
    EXPECT_EQ(first.width, 160);
    EXPECT_TRUE(anyParticle(first.image)) << "no particle at the stage frame";
    // The second render uses the same host on purpose: state that the first one left behind, or a
    // random sequence that runs on between renders, would show up as a difference.
    const host::RenderResult again = host::render(*host, request);
    EXPECT_EQ(again.raw, first.raw) << "a second render of the same frame differs";
}

INSTANTIATE_TEST_SUITE_P(Presets, ShippedPreset, testing::ValuesIn(shippedPresets()),
                         [](const testing::TestParamInfo<Preset>& info) {
                             // gtest accepts only letters, digits and underscores in a case name,
                             // while preset names use hyphens: welding-sparks becomes
                             // welding_sparks. To run one case by filter, use the underscore form.
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(PresetLibrary, UnknownNamesListTheNearestAndSpellingIsForgiven) {
    const std::vector<Preset> presets = loadPresets();
    // The lookup ignores case and takes an underscore for a hyphen, and the preset it returns
    // still carries its own spelling.
    EXPECT_EQ(findPreset(presets, "Welding_Sparks").name, "welding-sparks");
    try {
        // "ember" is one letter short of a real name. It must be refused with a suggestion, not
        // taken as an abbreviation of embers.
        findPreset(presets, "ember");
        // Reached only when findPreset returns. An exception of another type passes the handler
        // below and fails the test through gtest itself.
        FAIL() << "no error for an unknown preset";
    } catch (const InputError& e) {
        // The match ends at the first suggestion, so further near names may follow it in the
        // message without breaking the test.
        EXPECT_NE(std::string(e.what()).find("unknown preset 'ember'; nearest: embers"), std::string::npos)
            << e.what();
    }
}

TEST(PresetLibrary, MalformedPresetTextIsOneClearLine) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"{\"name\": \"a\", ", "bad JSON"},
        {R"({"name": "x", "category": "C", "description": "d", "params": {}})",
         "\"params\" must be an object"},
        {R"({"name": "x", "category": "C", "description": "d", "params": {"Birth Rate": 1}, "layers": []})",
         "unknown key 'layers'"},
        {R"({"name": "Bad Name", "category": "C", "description": "d", "params": {"Birth Rate": 1}})",
         "must be 1 to 40 of a-z"},
        {R"({"name": "other", "category": "C", "description": "d", "params": {"Birth Rate": 1}})",
         "must be named other.json"},
        {R"({"name": "x", "category": "C", "description": "two\nlines", "params": {"Birth Rate": 1}})",
         "must be one line"},
        {R"({"name": "x", "name": "x", "category": "C", "description": "d", "params": {"Birth Rate": 1}})",
         "written twice"},
        // Listed on terminals: no escape sequences (ESC, the C1 CSI), bells or broken UTF-8.
        {"{\"name\": \"x\", \"category\": \"C\", \"description\": \"\\u001b[2Jgone\", \"params\": {\"Birth "
         "Rate\": 1}}",
         "must be printable UTF-8 text"},
        {"{\"name\": \"x\", \"category\": \"C\", \"description\": \"\\u009b2J\", \"params\": {\"Birth "
         "Rate\": "
         "1}}",
         "must be printable UTF-8 text"},
        {"{\"name\": \"x\", \"category\": \"ding\\u0007\", \"description\": \"d\", \"params\": {\"Birth "
         "Rate\": 1}}",
         "must be printable UTF-8 text"},
        {"{\"name\": \"x\", \"category\": \"C\", \"description\": \"\xff\xfe\", \"params\": {\"Birth Rate\": "
         "1}}",
         "bad JSON"},
        {"{\"name\": \"x\", \"params\": {\"Birth Rate\": "
         "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
         "[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}}",
         "nested more than 64 deep"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            readPresetText(c.text, "/u/x.json", true);
            ADD_FAILURE() << "accepted";
        } catch (const InputError& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind("/u/x.json: ", 0), 0u) << message;
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos);
        }
    }
}

// The user preset folder on Linux: an absolute XDG_DATA_HOME, else HOME's ~/.local/share, else
// the current folder's; a relative or empty XDG_DATA_HOME counts as unset.
TEST(PresetLibrary, UserPresetFolderFollowsXdgDataHomeThenHome) {
    struct Case {
        const char* dataHome;  // nullptr: unset
        const char* home;
        const char* folder;
    };
    const Case cases[] = {
        {"/d/xdg", "/h/me", "/d/xdg/vorlen/presets"},
        {"/d/xdg", nullptr, "/d/xdg/vorlen/presets"},
        {nullptr, "/h/me", "/h/me/.local/share/vorlen/presets"},
        {"", "/h/me", "/h/me/.local/share/vorlen/presets"},
        {"relative/xdg", "/h/me", "/h/me/.local/share/vorlen/presets"},
        {nullptr, nullptr, "./.local/share/vorlen/presets"},
        {nullptr, "", "./.local/share/vorlen/presets"},
    };
    const auto saved = [](const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    const std::optional<std::string> dataHome = saved("XDG_DATA_HOME"), home = saved("HOME");
    const auto set = [](const char* name, const char* value) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    };
    for (const Case& c : cases) {
        set("XDG_DATA_HOME", c.dataHome);
        set("HOME", c.home);
        EXPECT_EQ(userPresetFolder().string(), c.folder)
            << "XDG_DATA_HOME=" << (c.dataHome ? c.dataHome : "(unset)")
            << " HOME=" << (c.home ? c.home : "(unset)");
    }
    set("XDG_DATA_HOME", dataHome ? dataHome->c_str() : nullptr);
    set("HOME", home ? home->c_str() : nullptr);
}

// Tests that run the program with a user preset folder of their own. runAsUser points
// XDG_DATA_HOME into the scratch folder, so presets in the developer's real folder neither disturb
// these runs nor get overwritten by --save.
class PresetCommandTest : public CliTest {
  protected:
    // The user preset folder lives in the scratch folder.
    std::string env() const { return "XDG_DATA_HOME=" + quoted(path("data")) + " "; }
    // Has to match where the program looks: vorlen/presets below the XDG_DATA_HOME that env()
    // sets. The folder isn't created here, so tests that write into it themselves create it first.
    std::filesystem::path userFolder() const { return dir / "data" / "vorlen" / "presets"; }
    RunResult runAsUser(const std::vector<std::string>& args) const { return run(args, env()); }
    // Returns the bytes of the file, so two frames count as equal only if their encoding matches
    // as well as their pixels.
    std::string frame(const std::string& name) const { return readText(path(name)); }
};

// The command's --preset, a scene's effect.preset and the values written out give one frame;
// --set and the scene's own params override the preset alike.
TEST_F(PresetCommandTest, EveryRouteToAPresetGivesTheSameFrameAndLaterValuesWin) {
    // The three scenes differ in their effect alone: none, the preset by name, and the preset's
    // values written out. written.json is the reference, since it names no preset at all.
    writeFile("plain.json", sceneText(nullptr));
    writeFile("named.json", sceneText({{"preset", "embers"}}));
    writeFile("written.json", sceneText({{"params", shippedPresetParams("embers")}}));
    for (const auto& [args, output] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{path("plain.json"), "--preset", "embers"}, "option.png"},
             {{path("named.json")}, "scene.png"},
             {{path("written.json")}, "written.png"},
             {{path("plain.json")}, "none.png"}}) {
        std::vector<std::string> all{"render", "-q", "-o", path(output)};
        all.insert(all.end(), args.begin(), args.end());
        const RunResult r = run(all);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    EXPECT_EQ(frame("option.png"), frame("written.png"));
    EXPECT_EQ(frame("scene.png"), frame("written.png"));
    // The control: with no preset the frame must differ. Without this, the two equalities above
    // would also hold if the program ignored effects altogether.
    EXPECT_NE(frame("none.png"), frame("written.png"));

    json overridden = shippedPresetParams("embers");
    // Assigning to a key the preset already has replaces its value. The spelling has to be the
    // preset file's own, because a scene that sets one parameter under two names is refused.
    overridden["Birth Rate"] = 2500;
    overridden["Shape"] = "Square";
    writeFile("written_over.json", sceneText({{"params", overridden}}));
    writeFile("named_over.json",
              sceneText({{"preset", "embers"}, {"params", {{"Birth Rate", 2500}, {"Shape", "Square"}}}}));
    // The reference for the overrides again names no preset: it holds the merged values that the
    // other two routes must arrive at.
    ASSERT_EQ(run({"render", "-q", "-o", path("want.png"), path("written_over.json")}).exitCode, 0);
    ASSERT_EQ(run({"render", "-q", "-o", path("scene_over.png"), path("named_over.json")}).exitCode, 0);
    const RunResult r = run({"render", "-q", "-o", path("set_over.png"), path("named.json"), "--set",
                             "Birth Rate=2500", "--set", "Shape=Square"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(frame("scene_over.png"), frame("want.png"));
    EXPECT_EQ(frame("set_over.png"), frame("want.png"));
    // Shows that the two overrides really change the picture, so the equalities above can't pass
    // with the overrides ignored.
    EXPECT_NE(frame("want.png"), frame("written.png"));
}

// Each bad preset stops the render with one line naming what is wrong; no frame is written.
TEST_F(PresetCommandTest, BadPresetsStopTheRenderWithOneLine) {
    writeFile("plain.json", sceneText(nullptr));
    std::filesystem::create_directories(userFolder());
    // The rows fail at different stages: the name is unknown, the file is not JSON, a value is
    // beyond the parameter's range (99999 where Birth Rate ends at 9999), a popup text doesn't
    // exist, and a user file takes a shipped preset's name. The last one is valid in itself and is
    // refused for the clash alone.
    const struct {
        const char* file;  // a user preset written before the run, or nothing
        const char* text;
        const char* preset;
        const char* message;
    } cases[] = {
        {nullptr, nullptr, "emberz", "unknown preset 'emberz'; nearest: embers"},
        {"mine.json", "{\"name\": \"mine\", \"params\": ", "mine", "mine.json: bad JSON"},
        {"mine.json",
         R"({"name": "mine", "category": "Mine", "description": "d", "params": {"Birth Rate": 99999}})",
         "mine", "preset mine ("},
        {"mine.json",
         R"({"name": "mine", "category": "Mine", "description": "d", "params": {"Shape": "Blob"}})", "mine",
         "'Shape': \"Blob\" is not one of"},
        {"snow.json",
         R"({"name": "snow", "category": "Mine", "description": "d", "params": {"Birth Rate": 5}})", "snow",
         "has the name of a shipped preset"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Starts each row with an empty folder. Otherwise the bad mine.json of an earlier row
        // would still lie beside snow.json and could be reported in its place.
        std::filesystem::remove_all(userFolder());
        std::filesystem::create_directories(userFolder());
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the program starts.
        if (c.file) std::ofstream(userFolder() / c.file) << c.text;
        const RunResult r =
            runAsUser({"render", "-q", "-o", path("out.png"), path("plain.json"), "--preset", c.preset});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err.rfind("vorlen: error: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Exactly one newline means one complete line, with no usage text or second message after
        // it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(std::filesystem::exists(path("out.png")));
    }
}

// A user preset that is not a small regular file is refused from its type and size, before it is
// read: a FIFO nobody writes to, a link to an endless device, a file far past the limit. Each
// route to the presets (the listing, a render's --preset) answers at once with one line.
TEST_F(PresetCommandTest, PresetsThatAreNotSmallFilesAreRefusedBeforeReading) {
    writeFile("plain.json", sceneText(nullptr));
    // The file name is the same in each row, so only the kind of file decides the outcome. An
    // ASSERT inside a lambda leaves just the lambda: if mkfifo fails, the failure is recorded and
    // the loop still runs the program.
    const struct {
        const char* what;
        std::function<void(const std::filesystem::path&)> make;
        const char* message;
    } cases[] = {
        {"a FIFO", [](const std::filesystem::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         "is not a regular file"},
        {"a link to /dev/zero",
         [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); },
         "is not a regular file"},
        {"a folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); },
         "is a folder"},
        {"200 MB",
         [](const std::filesystem::path& p) {
             // resize_file works on an existing file only, so an empty one is created and closed
             // first.
             std::ofstream(p).close();
             std::filesystem::resize_file(p, 200'000'000);  // sparse: costs no disk
         },
         "is larger than a preset file may be"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // remove_all deletes a symbolic link itself and doesn't follow it, so the row that links
        // to /dev/zero is cleared away like the others.
        std::filesystem::remove_all(userFolder());
        std::filesystem::create_directories(userFolder());
        c.make(userFolder() / "mine.json");
        // embers is a shipped preset, yet the render must still stop: the user folder is looked
        // over whichever preset is asked for.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"presets"},
              std::vector<std::string>{"render", "-q", "-o", path("out.png"), path("plain.json"), "--preset",
                                       "embers"}}) {
            // A program that opened the FIFO for reading would wait for a writer that never comes,
            // so a regression shows here as a test that hangs, not as a failed comparison.
            const RunResult r = runAsUser(args);
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.err.rfind("vorlen: error: ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
        EXPECT_FALSE(std::filesystem::exists(path("out.png")));
    }
}

// A scene's effect values saved as a user preset render as the scene does, and are listed.
TEST_F(PresetCommandTest, SavedUserPresetsRenderAsTheirSceneAndAreListed) {
    // "Square" stands for two things: a popup text of Shape and the name of the scene's layer.
    // Only the second is a layer choice, which explains the count of 1 expected in the save's
    // message.
    json params = {
        {"Birth Rate", 1200}, {"Particle/Size", 3}, {"Shape", "Square"}, {"Emitter Layer", "Square"}};
    // The scene puts its own params on top of a preset, so the saved file has to hold the merged
    // result, not just what the scene spells out.
    writeFile("look.json", sceneText({{"preset", "confetti"}, {"params", params}}));
    RunResult r = runAsUser({"presets", "my-look", "--save", path("look.json"), "--description", "Mine"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("left out 1 layer choice"), std::string::npos) << r.out;
    ASSERT_TRUE(std::filesystem::exists(userFolder() / "my-look.json"));

    writeFile("plain.json", sceneText(nullptr));
    ASSERT_EQ(runAsUser({"render", "-q", "-o", path("scene.png"), path("look.json")}).exitCode, 0);
    // The frames can match although the layer choice was dropped: the scene's one layer is also
    // the effect's own, and the effect emits from its own layer by default.
    ASSERT_EQ(runAsUser({"render", "-q", "-o", path("saved.png"), path("plain.json"), "--preset", "my-look"})
                  .exitCode,
              0);
    EXPECT_EQ(frame("saved.png"), frame("scene.png"));

    // Saving again needs --force; a shipped name is refused.
    EXPECT_EQ(runAsUser({"presets", "my-look", "--save", path("look.json")}).exitCode, 1);
    EXPECT_EQ(
        runAsUser({"presets", "my-look", "--save", path("look.json"), "--force", "--description", "Mine"})
            .exitCode,
        0);
    // The name alone is enough for the refusal. A saved snow.json would otherwise make later runs
    // stop over the clash with the shipped preset.
    r = runAsUser({"presets", "snow", "--save", path("look.json")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("'snow' is a shipped preset"), std::string::npos) << r.err;

    r = runAsUser({"presets", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const json listed = json::parse(r.out);
    // At least 40 shipped presets and the one just saved make 41.
    ASSERT_GE(listed.size(), 41u);
    // User presets are listed after the shipped ones, so the single saved preset comes last.
    EXPECT_EQ(listed.back()["name"], "my-look");
    EXPECT_EQ(listed.back()["user"], true);
    EXPECT_EQ(listed.back()["description"], "Mine");
    // Given a name and no --save, the command prints that preset; its category and a parameter
    // name stand for the whole text here.
    r = runAsUser({"presets", "embers"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Fire and sparks"), std::string::npos);
    EXPECT_NE(r.out.find("Birth Rate"), std::string::npos);
}

}  // namespace
}  // namespace vorlen::cli::test
