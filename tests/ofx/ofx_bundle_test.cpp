// The OpenFX bundle loaded by a host on HostSupport, as Natron loads it: what it describes, and its
// frames against the reference host's render of the same scene (what `vorlen render` writes).
#include <gtest/gtest.h>
// HostSupport's headers need one another in this order.
// clang-format off
#include <ofxImageEffect.h>
#include <ofxhBinary.h>
#include <ofxhPropertySuite.h>
#include <ofxhClip.h>
#include <ofxhParam.h>
#include <ofxhMemory.h>
#include <ofxhImageEffect.h>
#include <ofxhPluginAPICache.h>
#include <ofxhPluginCache.h>
#include <ofxhHost.h>
#include <ofxhImageEffectAPI.h>
// clang-format on

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <tuple>

#include "ofx/pixels.h"
#include "ofx_test_host.h"
#include "scene/image_io.h"
#include "scene/param_catalog.h"
#include "scene/presets.h"
#include "scene/render_session.h"
#include "scene/scene.h"
#include "scene/scene_values.h"
#include "support/bad_settings.h"

namespace vorlen::ofxtest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kIdentifier = "org.vorlen.Vorlen";
// Both sizes divide evenly by the scales the tests use: at 1/4 the frame is 16 x 12. Frames run
// from 0 to 9, and the keyed values below have their last key on frame 9.
constexpr int kWidth = 64, kHeight = 48, kFrames = 10;

// The Source clip: a bright disc crossing a dark, opaque ground, one PNG per frame.
host::Image sourceFrame(int frame) {
    host::Image image = host::makeImage(kWidth, kHeight, {0.1f, 0.1f, 0.15f, 1.0f});
    // The centre moves from x = 10 on frame 0 to x = 46 on frame 9, so the disc, of radius 8,
    // stays inside the picture on each frame of the clip.
    const float cx = 10.0f + 4.0f * frame, cy = 24.0f;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < 64.0f) image.at(x, y) = {1.0f, 0.9f, 0.6f, 1.0f};
    // As the command reads an 8-bit file.
    for (host::Rgba& p : image.pixels)
        for (float* c : {&p.r, &p.g, &p.b, &p.a})
            *c = static_cast<float>(std::lround(*c * 255)) * (1.0f / 255.0f);
    // Each channel is now a whole number of 255ths, for example 0.15 becomes 38/255. The bundle
    // receives these floats directly while the reference reads the PNG, and without the rounding
    // the two would start from different pixels.
    return image;
}

// The Emitter clip: a bright bar sweeping down over black, one PNG per frame.
host::Image emitterFrame(int frame) {
    host::Image image = host::makeImage(kWidth, kHeight, {0, 0, 0, 1});
    // Frame f lights rows 4f to 4f + 2, so frame 9 covers rows 36 to 38. The channels are only 0
    // or 1, which an 8-bit file holds exactly, so no rounding is needed here.
    for (int y = 4 * frame; y < 4 * frame + 3 && y < kHeight; ++y)
        for (int x = 8; x < kWidth - 8; ++x) image.at(x, y) = {1, 1, 1, 1};
    return image;
}

// One value under both of its names, so that a single list drives the effect through apply and the
// expected scene through reference. The value is a number, a switch or an object; an object with
// "keys" holds [frame, value] pairs instead.
struct Setting {
    const char* ofxName;   // the bundle's parameter
    const char* sceneKey;  // the scene file's key
    json value;            // as the scene file writes it (OpenFX values are set from it)
};

class OfxBundle : public ::testing::Test {
  protected:
    static inline std::unique_ptr<OfxTestHost> host;
    static inline fs::path folder;
    static inline std::vector<std::string> files;
    static inline std::string pluginFolder;

    static void SetUpTestSuite() {
        // The process id keeps test processes that run at the same time out of each other's files.
        folder = fs::temp_directory_path() / ("vorlen_ofx_" + std::to_string(::getpid()));
        fs::create_directories(folder);
        for (int f = 0; f < kFrames; ++f) {
            char name[32];
            std::snprintf(name, sizeof name, "src_%04d.png", f);
            files.push_back((folder / name).string());
            // The file names carry four-digit frame numbers to match the src_####.png and
            // emit_####.png patterns that the reference scenes use.
            scene::writeImage(files.back(), sourceFrame(f), 8);
            std::snprintf(name, sizeof name, "emit_%04d.png", f);
            scene::writeImage((folder / name).string(), emitterFrame(f), 8);
        }
        // VORLEN_OFX_PLUGIN_FOLDER names another folder of bundles (an extracted package), whose
        // bundle finds its module by itself; the build tree's is told where the module is.
        const char* plugins = std::getenv("VORLEN_OFX_PLUGIN_FOLDER");
        if (!plugins) ::setenv("VORLEN_MODULE", VORLEN_MODULE_PATH, 1);
        pluginFolder = plugins ? plugins : VORLEN_BINARY_DIR;
        host = std::make_unique<OfxTestHost>(pluginFolder);
        // Hosts describe a plug-in once, when they load it; later tests may take its module away.
        if (auto* p = host->plugin(kIdentifier)) p->getContext(kOfxImageEffectContextGeneral);
    }
    static void TearDownTestSuite() {
        // These are static members, so the host would otherwise live on until the program exits.
        host.reset();
        fs::remove_all(folder);
    }

    OFX::Host::ImageEffect::ImageEffectPlugin& plugin() {
        // Looked up on each call, and a missing bundle throws with the folder searched, so a test
        // fails with a reason instead of following a null pointer.
        auto* p = host->plugin(kIdentifier);
        if (!p) throw std::runtime_error("the bundle was not found in " + pluginFolder);
        return *p;
    }

    std::unique_ptr<OfxTestEffect> effect() {
        auto e = host->instantiate(plugin());
        ClipFrames& source = e->clip("Source");
        source.connected = true;
        source.width = kWidth, source.height = kHeight;
        source.first = 0, source.last = kFrames - 1;
        source.frame = [](int f) { return sourceFrame(f); };
        e->setFrameRate(30);
        // The reference below is the module's own render, the particles alone; by default the
        // bundle lays them over the source (ParticlesAreOverTheSourceUnlessParticlesOnly).
        e->setBoolean("particlesOnly", true);
        return e;
    }

    // Sets each value on the effect: numbers, choices (1-based in the scene), switches, objects,
    // and keys of any of them.
    static void apply(OfxTestEffect& e, const std::vector<Setting>& settings) {
        for (const Setting& s : settings) {
            const bool keyed = s.value.is_object() && s.value.contains("keys");
            // A plain value is wrapped as a single pair, so 300 becomes [[0, 300]] and one loop
            // handles both forms. For such a value the frame 0 is a filler: the calls chosen when
            // keyed is false do not take it.
            const json keys = keyed ? s.value["keys"] : json::array({json::array({0, s.value})});
            for (const json& k : keys) {
                const double frame = k[0];
                const json& v = k[1];
                if (v.is_object()) {
                    keyed ? e.setCustomKey(s.ofxName, frame, v.dump()) : e.setCustom(s.ofxName, v.dump());
                } else if (v.is_boolean()) {
                    e.setBoolean(s.ofxName, v.get<bool>());
                } else if (std::string(s.ofxName) == "shape" || std::string(s.ofxName) == "colorMode") {
                    // The scene counts choices from 1 and OpenFX from 0, so Shape 4 is set as
                    // option 3. These two parameters are picked by name because in JSON a choice
                    // looks like any other number.
                    e.setChoice(s.ofxName, v.get<int>() - 1);
                } else {
                    keyed ? e.setDoubleKey(s.ofxName, frame, v) : e.setDouble(s.ofxName, v);
                }
            }
        }
    }

    // The reference: the scene of the same clip and values through the scene library, as `vorlen render`.
    static host::RenderResult reference(const std::vector<Setting>& settings, double frame, int depth,
                                        int down, bool emitterLayer = false) {
        scene::Scene s;
        s.width = kWidth, s.height = kHeight;
        // 30 units a second with a step of 1 gives 30 frames a second, the rate that effect() sets
        // on the instance.
        s.timeScale = 30, s.timeStep = 1, s.durationFrames = kFrames;
        scene::SceneLayer layer;
        layer.name = "Source";
        layer.kind = scene::SourceKind::Sequence;
        layer.path = (folder / "src_####.png").string();
        s.layers = {layer};
        if (emitterLayer) {
            layer.name = "Emitter";
            layer.path = (folder / "emit_####.png").string();
            // The layer object is reused: Source was already copied into the list, so changing the
            // name and path here adds a second sequence and leaves the first as it was.
            s.layers.push_back(layer);
            s.params.push_back({"Emitter Layer", "Emitter", "test"});
        }
        s.effectLayer = "Source";
        for (const Setting& setting : settings) s.params.push_back({setting.sceneKey, setting.value, "test"});
        // Each call opens its own host and loads the scene into it, so an expected frame never
        // depends on frames rendered before it.
        host::HostPtr h = scene::openModule(VORLEN_MODULE_PATH);
        scene::loadSceneIntoHost(*h, s);
        host::RenderRequest request;
        request.frame = frame;
        request.depth = depth;
        // The scale is a fraction, 1 / down, the same ratio the tests pass to the effect as 1.0 /
        // down.
        request.downsampleX = request.downsampleY = {1, static_cast<A_u_long>(down)};
        request.readBack = false;
        return host::render(*h, request);
    }

    // The reference frame as the bundle hands it over: premultiplied, rows from the bottom.
    static std::vector<uint8_t> asOfx(const host::RenderResult& r, const OfxRender& window) {
        // The bounds, depth and buffer size come from the bundle's own render, so the two byte
        // vectors can be compared whole. At 16 bits a row of 64 pixels takes 64 * 4 * 2 = 512
        // bytes, with no padding between rows.
        std::vector<uint8_t> bytes(window.bytes.size());
        ofx::ImageView view;
        view.data = bytes.data();
        view.x1 = window.x1, view.y1 = window.y1, view.x2 = window.x2, view.y2 = window.y2;
        view.depth = window.depth;
        view.rowBytes = (window.x2 - window.x1) * 4 * (window.depth / 8);
        ofx::writeWindow(r, view, window.x1, window.y1, window.x2, window.y2);
        return bytes;
    }
};

// The settings most tests share. The speed is keyed, so a render that read it at the wrong time
// could be told from the right one. The pairs under "keys" begin with numbers, which makes
// nlohmann::json read them as arrays and not as object members.
const std::vector<Setting> kLook = {
    {"birthRate", "Birth Rate", 300},
    {"lifeSec", "Life (sec)", 1.5},
    {"particleSpeed", "Particle/Speed", json{{"keys", {{0, 60}, {9, 200}}}}},
    {"particleSize", "Particle/Size", 3},
    {"shape", "Shape", 4},
    {"colorMode", "Color Mode", 3},
    {"gravity", "Gravity", 40},
};

TEST_F(OfxBundle, DescribesItsIdentityClipsAndContexts) {
    auto& p = plugin();
    EXPECT_EQ(p.getIdentifier(), kIdentifier);
    EXPECT_EQ(p.getVersionMajor(), 2);
    EXPECT_EQ(p.getVersionMinor(), 0);
    EXPECT_TRUE(p.getContexts().count(kOfxImageEffectContextGeneral));
    EXPECT_TRUE(p.getContexts().count(kOfxImageEffectContextFilter));
    const auto& props = p.getDescriptor().getProps();
    EXPECT_EQ(props.getIntProperty(kOfxImageEffectPropTemporalClipAccess), 1);
    EXPECT_EQ(props.getStringProperty(kOfxImageEffectPluginRenderThreadSafety),
              kOfxImageEffectRenderFullySafe);
    // The three depths are the 8, 16 and 32 bits that the render cases below ask for.
    EXPECT_EQ(props.getDimension(kOfxImageEffectPropSupportedPixelDepths), 3);

    auto* general = p.getContext(kOfxImageEffectContextGeneral);
    ASSERT_NE(general, nullptr);
    const std::map<std::string, bool> clips = {
        {"Source", false}, {"Output", false}, {"Emitter", true}, {"Modifier", true}, {"Sprite", true}};
    // With equal counts and each expected name found, there can be no additional clip either. The
    // assertion stops the test before the lookups if the counts differ.
    ASSERT_EQ(general->getClips().size(), clips.size());
    for (const auto& [name, optional] : clips) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(general->getClips().count(name));
        const auto* clip = general->getClips().at(name);
        EXPECT_EQ(clip->isOptional(), optional);
        EXPECT_EQ(clip->getProps().getStringProperty(kOfxImageEffectPropSupportedComponents),
                  kOfxImageComponentRGBA);
        if (name != "Output") {
            EXPECT_TRUE(clip->temporalAccess());
        }
    }
    // A filter has one input.
    EXPECT_EQ(p.getContext(kOfxImageEffectContextFilter)->getClips().size(), 2u);
}

// Every parameter the module declares appears with its type, range and default, in its topic's
// group; the layer parameters are the clips.
TEST_F(OfxBundle, DescribesEveryParameterInRealUnits) {
    host::HostPtr module = scene::openModule(VORLEN_MODULE_PATH);
    auto* general = plugin().getContext(kOfxImageEffectContextGeneral);
    std::map<std::pair<std::string, std::string>, OFX::Host::Param::Descriptor*> byLabel;  // (group, label)
    std::map<std::string, std::string> groupLabel;
    for (auto* d : general->getParamList())
        if (d->getType() == kOfxParamTypeGroup) groupLabel[d->getName()] = d->getLabel();
    for (auto* d : general->getParamList()) {
        const std::string parent = d->getParentName().empty() ? "" : groupLabel[d->getParentName()];
        EXPECT_TRUE(byLabel.emplace(std::pair{parent, d->getLabel()}, d).second) << d->getLabel();
    }
    int checked = 0;
    for (const scene::ParamInfo& info : scene::paramCatalog(*module)) {
        const PF_ParamDef& def = info.definition->def;
        if (def.param_type == PF_Param_GROUP_END || def.param_type == PF_Param_LAYER) continue;
        SCOPED_TRACE(info.group + "/" + info.name);
        const std::string group = def.param_type == PF_Param_GROUP_START ? "" : info.group;
        const auto found = byLabel.find({group, info.name});
        ASSERT_NE(found, byLabel.end());
        const OFX::Host::Param::Descriptor& d = *found->second;
        const auto& props = d.getProperties();
        ++checked;
        switch (def.param_type) {
            case PF_Param_GROUP_START:
                EXPECT_EQ(d.getType(), kOfxParamTypeGroup);
                break;
            case PF_Param_FLOAT_SLIDER:
                EXPECT_EQ(d.getType(), kOfxParamTypeDouble);
                EXPECT_EQ(props.getDoubleProperty(kOfxParamPropDefault), def.u.fs_d.dephault);
                EXPECT_EQ(props.getDoubleProperty(kOfxParamPropMin), def.u.fs_d.valid_min);
                EXPECT_EQ(props.getDoubleProperty(kOfxParamPropMax), def.u.fs_d.valid_max);
                EXPECT_EQ(props.getDoubleProperty(kOfxParamPropDisplayMin), def.u.fs_d.slider_min);
                EXPECT_EQ(props.getDoubleProperty(kOfxParamPropDisplayMax), def.u.fs_d.slider_max);
                EXPECT_TRUE(d.getCanAnimate());
                break;
            case PF_Param_ANGLE:
                EXPECT_EQ(d.getType(), kOfxParamTypeDouble);
                EXPECT_EQ(d.getDoubleType(), kOfxParamDoubleTypeAngle);
                EXPECT_EQ(props.getDoubleProperty(kOfxParamPropDefault), def.u.ad.dephault / 65536.0);
                break;
            case PF_Param_POPUP:
                EXPECT_EQ(d.getType(), kOfxParamTypeChoice);
                EXPECT_EQ(props.getIntProperty(kOfxParamPropDefault), def.u.pd.dephault - 1);
                ASSERT_EQ(props.getDimension(kOfxParamPropChoiceOption),
                          static_cast<int>(info.definition->choiceList.size()));
                for (size_t i = 0; i < info.definition->choiceList.size(); ++i)
                    EXPECT_EQ(props.getStringProperty(kOfxParamPropChoiceOption, static_cast<int>(i)),
                              info.definition->choiceList[i]);
                break;
            case PF_Param_CHECKBOX:
                EXPECT_EQ(d.getType(), kOfxParamTypeBoolean);
                EXPECT_EQ(props.getIntProperty(kOfxParamPropDefault), def.u.bd.dephault != 0 ? 1 : 0);
                break;
            case PF_Param_ARBITRARY_DATA: {
                EXPECT_EQ(d.getType(), kOfxParamTypeCustom);
                EXPECT_TRUE(d.getCanAnimate());
                EXPECT_NE(props.getPointerProperty(kOfxParamPropCustomInterpCallbackV1), nullptr);
                const json value = json::parse(props.getStringProperty(kOfxParamPropDefault));
                EXPECT_TRUE(value.contains("stops") || value.contains("points")) << value.dump();
                break;
            }
            default:
                ADD_FAILURE() << "a parameter type the bundle does not map";
        }
    }
    EXPECT_GT(checked, 60);
    // Off by default: the particles over the source, as frei0r and OBS give them.
    const auto particlesOnly = byLabel.find({"", "Particles Only"});
    ASSERT_NE(particlesOnly, byLabel.end());
    EXPECT_EQ(particlesOnly->second->getType(), kOfxParamTypeBoolean);
    EXPECT_EQ(particlesOnly->second->getProperties().getIntProperty(kOfxParamPropDefault), 0);
    const auto preset = byLabel.find({"", "Preset"});
    ASSERT_NE(preset, byLabel.end());
    EXPECT_EQ(preset->second->getProperties().getDimension(kOfxParamPropChoiceOption),
              static_cast<int>(scene::loadPresets().size()) + 1);
}

struct RenderCase {
    int depth;
    int down;  // render scale 1 / down
};

class OfxBundleRenders : public OfxBundle, public ::testing::WithParamInterface<RenderCase> {};

// Frames in order and then shuffled, each equal to the reference render of its frame.
TEST_P(OfxBundleRenders, EqualTheCommandsFramesInAnyOrder) {
    const RenderCase c = GetParam();
    auto e = effect();
    apply(*e, kLook);
    // The sequence goes forwards, then back, and asks for each frame twice. A result that depended
    // on what the instance rendered before would differ from the reference, which starts afresh
    // for each frame.
    for (const double frame : {2.0, 5.0, 9.0, 5.0, 2.0, 9.0}) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const OfxRender got = e->render(frame, c.depth, 1.0 / c.down);
        ASSERT_EQ(got.status, kOfxStatOK) << (got.messages.empty() ? "" : got.messages[0]);
        const host::RenderResult want = reference(kLook, frame, c.depth, c.down);
        ASSERT_EQ(want.err, PF_Err_NONE);
        // Sizes are asserted first, so a wrong scale is reported as such: at 1/4 the frame is 16 x
        // 12.
        ASSERT_EQ(got.x2, want.width);
        ASSERT_EQ(got.y2, want.height);
        // Compared inside EXPECT_TRUE, so a mismatch does not print thousands of byte values.
        EXPECT_TRUE(got.bytes == asOfx(want, got));
    }
}

INSTANTIATE_TEST_SUITE_P(DepthsAndScales, OfxBundleRenders,
                         ::testing::Values(RenderCase{8, 1}, RenderCase{16, 1}, RenderCase{32, 1},
                                           RenderCase{8, 2}, RenderCase{16, 2}, RenderCase{32, 4}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so 16
                             // bits at half scale becomes 16bit_scale1of2.
                             return std::to_string(info.param.depth) + "bit_scale1of" +
                                    std::to_string(info.param.down);
                         });

// Renders of one instance at once, on several threads, give the frames rendered one at a time.
TEST_F(OfxBundle, RendersAtOnceOnOneInstanceEqualRendersAlone) {
    auto e = effect();
    apply(*e, kLook);
    // The frames are out of order and 9 appears twice, so the same frame is also requested by two
    // of the simultaneous renders. Results come back in the order of this list.
    const std::vector<double> frames = {9, 3, 6, 9};
    const std::vector<OfxRender> together = e->renderAtOnce(frames, 8);
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(frames[i]);
        ASSERT_EQ(together[i].status, kOfxStatOK);
        EXPECT_TRUE(together[i].bytes == asOfx(reference(kLook, frames[i], 8, 1), together[i]));
    }
}

// Two instances rendering at once, each on several threads, share the process's memo of layer
// frames (evicting one another's under a tight budget: see tests/CMakeLists.txt) and give the
// frames each renders alone.
TEST_F(OfxBundle, RendersOfTwoInstancesAtOnceEqualRendersAlone) {
    std::vector<Setting> otherLook = kLook;
    otherLook[0].value = 120;
    auto first = effect(), second = effect();
    apply(*first, kLook);
    apply(*second, otherLook);
    const std::vector<double> frames = {9, 4, 7, 2};
    std::vector<OfxRender> firsts, seconds;
    std::thread other([&] { seconds = second->renderAtOnce(frames, 8); });
    firsts = first->renderAtOnce(frames, 8);
    other.join();
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(frames[i]);
        ASSERT_EQ(firsts[i].status, kOfxStatOK);
        ASSERT_EQ(seconds[i].status, kOfxStatOK);
        EXPECT_TRUE(firsts[i].bytes == asOfx(reference(kLook, frames[i], 8, 1), firsts[i]));
        EXPECT_TRUE(seconds[i].bytes == asOfx(reference(otherLook, frames[i], 8, 1), seconds[i]));
    }
}

// The float frame read independently of the bundle's own conversion: premultiplied, rows from the bottom.
TEST_F(OfxBundle, FloatFramesArePremultipliedWithRowsFromTheBottom) {
    auto e = effect();
    apply(*e, kLook);
    const OfxRender got = e->render(6, 32);
    ASSERT_EQ(got.status, kOfxStatOK);
    // asOfx goes through ofx::writeWindow, so this test works out the expected floats by hand from
    // the reference rows to check alpha and row order separately.
    host::RenderResult want = reference(kLook, 6, 32, 1);
    const host::PixelRows rows = host::outputRows(want);
    const host::Image source = sourceFrame(6);
    std::vector<host::Rgba> row(kWidth);
    int lit = 0;
    for (int y = 0; y < kHeight; ++y) {
        // Reference rows run from the top and OpenFX rows from the bottom, so output row 0 is
        // compared with reference row 47.
        rows.read(kHeight - 1 - y, row.data());
        for (int x = 0; x < kWidth; ++x) {
            float p[4];
            // A float pixel is 4 x 4 = 16 bytes. memcpy reads the floats out of the byte buffer
            // without aliasing or alignment trouble.
            std::memcpy(p, got.bytes.data() + (static_cast<size_t>(y) * kWidth + x) * 16, sizeof p);
            const host::Rgba& s = row[x];
            ASSERT_EQ(p[3], s.a) << x << "," << y;
            ASSERT_EQ(p[0], s.r * s.a) << x << "," << y;
            const host::Rgba under = source.at(x, kHeight - 1 - y);
            // Counts the pixels whose colour differs from the source below them. Without at least
            // one, the equalities above would also hold for an effect that merely copied its
            // input.
            lit += s.r != under.r || s.g != under.g || s.b != under.b;
        }
    }
    EXPECT_GT(lit, 0) << "no particles over the source";
}

// A window smaller than the frame holds that part of the whole frame, at any scale, over the source
// or not, on square pixels or not.
TEST_F(OfxBundle, RenderWindowIsThatPartOfTheFrame) {
    auto e = effect();
    apply(*e, kLook);
    for (const auto& [down, aspect, particlesOnly] : {std::tuple{1, 1.0, true}, std::tuple{2, 1.0, false},
                                                      std::tuple{1, 2.0, false}, std::tuple{2, 2.0, true}}) {
        SCOPED_TRACE(std::to_string(down) + " " + std::to_string(aspect));
        e->clip("Source").pixelAspect = aspect;
        e->setBoolean("particlesOnly", particlesOnly);
        const OfxRender whole = e->render(7, 16, 1.0 / down);
        const std::array<int, 4> w = {5 / down, 9 / down, 41 / down, 30 / down};
        const OfxRender part = e->render(7, 16, 1.0 / down, w);
        ASSERT_EQ(part.status, kOfxStatOK);
        const size_t pixel = 8, wholeRow = static_cast<size_t>(whole.x2) * pixel;
        const size_t partRow = static_cast<size_t>(w[2] - w[0]) * pixel;
        for (int y = w[1]; y < w[3]; ++y)
            ASSERT_EQ(0, std::memcmp(part.bytes.data() + (y - w[1]) * partRow,
                                     whole.bytes.data() + y * wholeRow + w[0] * pixel, partRow))
                << "row " << y;
    }
}

// An instance keeps the 8-bit layer frames it made by the host's identifiers or by their content,
// never by their time: a frame the host hands over changed (the past frames the births sample, or the
// frame itself) renders as a new instance renders it, and the frames it had before render as they did,
// whether the host labels its images, gives no label, reuses its labels for other pixels or gives a
// new label at every fetch.
TEST_F(OfxBundle, AChangedUpstreamFrameShowsAtOnce) {
    const auto darker = [](int f) {
        host::Image image = sourceFrame(f);
        for (host::Rgba& p : image.pixels) p = {p.r * 0.5f, p.g * 0.25f, p.b, p.a};
        return image;
    };
    for (const Identifiers identifiers :
         {Identifiers::Unique, Identifiers::None, Identifiers::Reused, Identifiers::Fresh}) {
        SCOPED_TRACE(static_cast<int>(identifiers));
        auto kept = effect();
        apply(*kept, kLook);
        kept->setBoolean("particlesOnly", false);
        ClipFrames& source = kept->clip("Source");
        source.identifiers = identifiers;
        const OfxRender before = kept->render(6, 8);
        const int64_t made = inputImagesMade();
        EXPECT_TRUE(kept->render(6, 8).bytes == before.bytes);
        EXPECT_EQ(inputImagesMade(), made) << "the host made its images again: it keeps nothing";
        source.frame = darker;
        ++source.revision;
        const OfxRender changed = kept->render(6, 8);
        auto fresh = effect();
        apply(*fresh, kLook);
        fresh->setBoolean("particlesOnly", false);
        fresh->clip("Source").frame = darker;
        const OfxRender want = fresh->render(6, 8);
        ASSERT_EQ(changed.status, kOfxStatOK);
        EXPECT_FALSE(changed.bytes == before.bytes)
            << "the change makes no difference: the check shows nothing";
        EXPECT_TRUE(changed.bytes == want.bytes);
        source.frame = [](int f) { return sourceFrame(f); };
        ++source.revision;
        EXPECT_TRUE(kept->render(6, 8).bytes == before.bytes);
    }
}

// A Source whose region starts elsewhere (moved upstream) gives the same frame there, over it or not,
// on square pixels or not, at any scale.
TEST_F(OfxBundle, RegionStartingElsewhereGivesTheSameFrameThere) {
    auto e = effect();
    apply(*e, kLook);
    ClipFrames& source = e->clip("Source");
    for (const auto& [down, aspect, particlesOnly, depth] :
         {std::tuple{1, 1.0, false, 8}, std::tuple{2, 1.0, true, 16}, std::tuple{1, 2.0, false, 32}}) {
        SCOPED_TRACE(std::to_string(down) + " " + std::to_string(aspect));
        source.pixelAspect = aspect;
        e->setBoolean("particlesOnly", particlesOnly);
        source.x1 = source.y1 = 0;
        const OfxRender there = e->render(6, depth, 1.0 / down);
        source.x1 = 10, source.y1 = -6;
        const OfxRender moved = e->render(6, depth, 1.0 / down);
        ASSERT_EQ(moved.status, kOfxStatOK) << (moved.messages.empty() ? "" : moved.messages[0]);
        EXPECT_EQ(moved.x1, 10 / down);
        EXPECT_EQ(moved.y1, -6 / down);
        EXPECT_TRUE(moved.bytes == there.bytes);
    }
}

// Connected, the Emitter clip is the layer particles are born from, fetched at past frames too.
TEST_F(OfxBundle, EmitterClipIsTheEmitterLayer) {
    auto e = effect();
    ClipFrames& emitter = e->clip("Emitter");
    emitter.connected = true;
    emitter.width = kWidth, emitter.height = kHeight;
    emitter.first = 0, emitter.last = kFrames - 1;
    emitter.frame = [](int f) { return emitterFrame(f); };
    apply(*e, kLook);
    // The later frame is rendered first, so the second render has to step back to earlier emitter
    // frames.
    for (const double frame : {8.0, 3.0}) {
        SCOPED_TRACE(frame);
        const OfxRender got = e->render(frame, 16);
        ASSERT_EQ(got.status, kOfxStatOK) << (got.messages.empty() ? "" : got.messages[0]);
        EXPECT_TRUE(got.bytes == asOfx(reference(kLook, frame, 16, 1, true), got));
        // Not the frame the Source clip alone would give.
        EXPECT_FALSE(got.bytes == asOfx(reference(kLook, frame, 16, 1), got));
    }
}

// Between keys a host eases, the effect reads the host's curve at every frame.
TEST_F(OfxBundle, EasedKeysAreReadAtEveryFrame) {
    auto e = effect();
    apply(*e, kLook);
    // Changes how the host runs between the two speed keys while their values stay the same.
    e->setSmooth("particleSpeed", true);
    json keys = json::array();
    // The host's curve is sampled at each whole frame and becomes ten keys in the reference scene,
    // which therefore needs no knowledge of the host's easing. The other settings stay as they are
    // in kLook.
    for (int f = 0; f <= 9; ++f) keys.push_back({f, e->doubleAt("particleSpeed", f)});
    std::vector<Setting> eased = kLook;
    for (Setting& s : eased)
        if (std::string(s.ofxName) == "particleSpeed") s.value = {{"keys", keys}};
    const OfxRender got = e->render(7, 32);
    ASSERT_EQ(got.status, kOfxStatOK);
    EXPECT_TRUE(got.bytes == asOfx(reference(eased, 7, 32, 1), got));
    // Shows that easing changes the picture at frame 7, which lies between the keys; otherwise the
    // equality above would prove nothing about the curve.
    EXPECT_FALSE(got.bytes == asOfx(reference(kLook, 7, 32, 1), got));
}

// The gradients have two and three stops, so interpolating from one to the other has to deal with
// lists of unequal length.
const json kGradientA = {{"stops", {{0, 1, 0.2, 0}, {1, 0, 0.3, 1}}}};
const json kGradientB = {{"stops", {{0, 0, 1, 0.5}, {0.5, 1, 1, 1}, {1, 0.2, 0, 0.1}}}};

// The custom gradient keyed in the host renders as the scene file's keyed gradient, and the host's
// interpolation through the bundle's callback gives the record the module's own interpolation gives.
TEST_F(OfxBundle, KeyedCustomGradientEqualsTheScenesKeyedGradient) {
    std::vector<Setting> look = kLook;
    // Frames 3 and 8, rendered below, both lie between the keys at 0 and 9, so each picture
    // depends on interpolated gradients.
    look.push_back({"colorGradient", "Color Gradient", json{{"keys", {{0, kGradientA}, {9, kGradientB}}}}});
    auto e = effect();
    apply(*e, look);
    for (const double frame : {3.0, 8.0}) {
        SCOPED_TRACE(frame);
        const OfxRender keyed = e->render(frame, 8);
        ASSERT_EQ(keyed.status, kOfxStatOK);
        EXPECT_TRUE(keyed.bytes == asOfx(reference(look, frame, 8, 1), keyed));
    }
    // Between the keys the callback's value is neither key, and its record is the module's.
    const std::string between = e->customAt("colorGradient", 3);
    EXPECT_NE(json::parse(between), kGradientA);
    EXPECT_NE(json::parse(between), kGradientB);
    host::HostPtr module = scene::openModule(VORLEN_MODULE_PATH);
    const std::vector<scene::ParamInfo> catalog = scene::paramCatalog(*module);
    // Sets the same keys on a separate module, whose own interpolation at frame 3 then provides
    // the expected record.
    scene::applyParamSetting(*module, catalog, {}, {"Color Gradient", look.back().value, "test"});
    const scene::ParamInfo& gradient = scene::resolveParamKey(catalog, "Color Gradient");
    // Both sides are compared as parsed JSON, so spacing and the order of members do not matter.
    EXPECT_EQ(json::parse(between), scene::arbValueJson(gradient, host::arbBytesAt(*module, gradient.id, 3)));
}

// Choosing a preset sets every other parameter to it, and renders as the scene naming the preset.
TEST_F(OfxBundle, PresetChoiceSetsTheOtherParameters) {
    const std::vector<scene::Preset> presets = scene::loadPresets();
    const auto embers =
        std::find_if(presets.begin(), presets.end(), [](const auto& p) { return p.name == "embers"; });
    ASSERT_NE(embers, presets.end());
    auto e = effect();
    // A value no preset is expected to hold; the last check of the test shows that choosing the
    // preset replaced it.
    e->setDouble("birthRate", 1234);
    e->setChoice("preset", static_cast<int>(embers - presets.begin()) + 1);
    // The test raises the change notice itself, as a host does after a user's edit. The bundle
    // then copies the preset's values into the other parameters and puts the choice back to 0.
    EXPECT_EQ(e->userChanged("preset"), kOfxStatOK);
    EXPECT_EQ(e->choiceAt("preset"), 0);
    const OfxRender got = e->render(4, 8);
    ASSERT_EQ(got.status, kOfxStatOK) << (got.messages.empty() ? "" : got.messages[0]);
    scene::Scene s;
    host::HostPtr h = scene::openModule(VORLEN_MODULE_PATH);
    s.width = kWidth, s.height = kHeight, s.timeScale = 30, s.timeStep = 1, s.durationFrames = kFrames;
    scene::SceneLayer layer;
    layer.name = "Source";
    layer.kind = scene::SourceKind::Sequence;
    layer.path = (folder / "src_####.png").string();
    s.layers = {layer};
    s.effectLayer = "Source";
    // The preset already carries its values as scene parameters, so the scene is built here and
    // not through reference, which takes Setting pairs.
    s.params = embers->params;
    scene::loadSceneIntoHost(*h, s);
    host::RenderRequest request;
    request.frame = 4;
    request.readBack = false;
    const host::RenderResult want = host::render(*h, request);
    EXPECT_TRUE(got.bytes == asOfx(want, got));
    EXPECT_NE(e->doubleAt("birthRate", 0), 1234);
}

// By default the particles lie over the Source clip, premultiplied "over" in the host's depth;
// where none is drawn the source passes exactly. "Particles Only" gives the particles alone.
TEST_F(OfxBundle, ParticlesAreOverTheSourceUnlessParticlesOnly) {
    auto e = effect();
    apply(*e, kLook);
    e->setBoolean("particlesOnly", false);
    for (const int depth : {8, 16, 32}) {
        SCOPED_TRACE(depth);
        const OfxRender got = e->render(6, depth);
        ASSERT_EQ(got.status, kOfxStatOK) << (got.messages.empty() ? "" : got.messages[0]);
        const OfxRender alone = [&] {
            e->setBoolean("particlesOnly", true);
            OfxRender r = e->render(6, depth);
            e->setBoolean("particlesOnly", false);
            return r;
        }();
        ASSERT_EQ(alone.status, kOfxStatOK);
        const host::Image source = sourceFrame(6);
        const double top = depth == 8 ? 255 : depth == 16 ? 65535 : 1;
        auto level = [&](const OfxRender& r, size_t i) {
            if (depth == 8) return static_cast<double>(r.bytes[i]);
            if (depth == 16) {
                uint16_t v;
                std::memcpy(&v, r.bytes.data() + 2 * i, 2);
                return static_cast<double>(v);
            }
            float v;
            std::memcpy(&v, r.bytes.data() + 4 * i, 4);
            return double{v};
        };
        int covered = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const host::Rgba s = source.at(x, kHeight - 1 - y);  // opaque
                const double under[4] = {s.r * top, s.g * top, s.b * top, top};
                const size_t i = (static_cast<size_t>(y) * kWidth + x) * 4;
                const double particleAlpha = level(alone, i + 3);
                covered += particleAlpha > 0;
                for (int c = 0; c < 4; ++c) {
                    const double want = level(alone, i + c) + under[c] * (1 - particleAlpha / top);
                    const double slack =
                        particleAlpha > 0 ? (depth == 32 ? 1e-6 : 1.0) : (depth == 32 ? 1e-7 : 0.5);
                    ASSERT_NEAR(level(got, i + c), want, slack) << x << "," << y << " channel " << c;
                }
            }
        EXPECT_GT(covered, 0);
    }
}

// Whatever the Source's premultiplication, the output is premultiplied and a new frame at every
// time (a still plate with nothing animated still moves its particles); a straight ("unpremultiplied")
// Source gives the frames its premultiplied form gives.
TEST_F(OfxBundle, OutputIsPremultipliedAndVaryingWhateverTheSource) {
    auto e = effect();
    apply(*e, kLook);
    e->setBoolean("particlesOnly", false);
    ClipFrames& source = e->clip("Source");
    source.frame = [](int f) {
        host::Image image = sourceFrame(f);
        for (host::Rgba& p : image.pixels)
            if (p.r < 0.5f) p.a = 0.5f;  // a half-transparent ground
        return image;
    };
    const OfxRender premultiplied = e->render(6, 32);
    source.premultiplied = false;
    const OfxRender straight = e->render(6, 32);
    ASSERT_EQ(premultiplied.status, kOfxStatOK);
    ASSERT_EQ(straight.status, kOfxStatOK);
    EXPECT_EQ(e->instance().getOutputPreMultiplication(), kOfxImagePreMultiplied);
    EXPECT_TRUE(e->instance().isFrameVarying());
    ASSERT_EQ(straight.bytes.size(), premultiplied.bytes.size());
    std::vector<float> a(straight.bytes.size() / 4), b(a.size());
    std::memcpy(a.data(), premultiplied.bytes.data(), premultiplied.bytes.size());
    std::memcpy(b.data(), straight.bytes.data(), straight.bytes.size());
    for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-5) << "value " << i;
}

// Non-square pixels: the composition is the frame as the host displays it, so particles reach every
// part of it and are round on screen, and positions are in square units (the smaller side of a pixel).
struct AspectCase {
    const char* name;
    double pixelAspect;
};

class OfxBundleAspects : public OfxBundle, public ::testing::WithParamInterface<AspectCase> {
  protected:
    static constexpr int kW = 96, kH = 64;

    std::unique_ptr<OfxTestEffect> whiteFrameEffect() {
        auto e = effect();
        ClipFrames& source = e->clip("Source");
        source.width = kW, source.height = kH;
        source.pixelAspect = GetParam().pixelAspect;
        source.frame = [](int) { return host::makeImage(kW, kH, {1, 1, 1, 1}); };
        e->setDouble("particleSpeed", 0);
        e->setChoice("shape", 0);
        return e;
    }
    // A render's alpha at pixel (x, y) (rows from the bottom), 8 bits.
    static double alpha(const OfxRender& r, int x, int y) {
        return r.bytes[(static_cast<size_t>(y) * (r.x2 - r.x1) + x) * 4 + 3] / 255.0;
    }
};

TEST_P(OfxBundleAspects, ParticlesCoverTheWholeFrame) {
    auto e = whiteFrameEffect();
    e->setDouble("birthRate", 4000);
    e->setDouble("particleSize", 1);
    const OfxRender got = e->render(9, 8);
    ASSERT_EQ(got.status, kOfxStatOK) << (got.messages.empty() ? "" : got.messages[0]);
    ASSERT_EQ(got.x2, kW);
    ASSERT_EQ(got.y2, kH);
    // Sixteen bands across and down: each holds its share of the particles.
    constexpr int kBands = 16;
    std::array<double, kBands> across{}, down{};
    double total = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const double a = alpha(got, x, y);
            across[x * kBands / kW] += a, down[y * kBands / kH] += a, total += a;
        }
    ASSERT_GT(total, 0);
    for (int b = 0; b < kBands; ++b) {
        EXPECT_GT(across[b], 0.5 * total / kBands) << "columns band " << b;
        EXPECT_GT(down[b], 0.5 * total / kBands) << "rows band " << b;
    }
    // At half scale the frame is the host's half-size frame.
    const OfxRender half = e->render(9, 8, 0.5);
    ASSERT_EQ(half.status, kOfxStatOK);
    EXPECT_EQ(half.x2, kW / 2);
    EXPECT_EQ(half.y2, kH / 2);
}

TEST_P(OfxBundleAspects, ParticlesAreRoundAsShownAndPlacedInSquareUnits) {
    const double par = GetParam().pixelAspect;
    auto e = whiteFrameEffect();
    // Every particle at one point, offset from the centre in square units.
    e->setDouble("emitterScale", 0);
    e->setDouble("emitterX", 6);
    e->setDouble("emitterY", -4);
    e->setDouble("birthRate", 30);
    e->setDouble("particleSize", 8);
    e->setDouble("sizeVariation", 0);
    for (const double scale : {1.0, 0.5}) {
        SCOPED_TRACE(scale);
        const OfxRender got = e->render(4, 8, scale);
        ASSERT_EQ(got.status, kOfxStatOK) << (got.messages.empty() ? "" : got.messages[0]);
        // The disc's centre and spread in square units. The composition is whole units, about the
        // pixel aspect (or its inverse down) per pixel, 1 / scale times that at a render scale; the
        // effect centres coordinate i on unit i.
        const double unitsWide = std::lround(kW * std::max(par, 1.0));
        const double unitsHigh = std::lround(kH * std::max(1.0, 1.0 / par));
        const double cellsX = unitsWide / kW, cellsY = unitsHigh / kH;
        const int w = got.x2, h = got.y2;
        double sum = 0, mx = 0, my = 0, mxx = 0, myy = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double a = alpha(got, x, y);
                const double ux = ((x + 0.5) * cellsX - 0.5) / scale;
                const double uy = ((h - y - 0.5) * cellsY - 0.5) / scale;  // from the top
                sum += a, mx += a * ux, my += a * uy, mxx += a * ux * ux, myy += a * uy * uy;
            }
        ASSERT_GT(sum, 20 * scale * scale);
        mx /= sum, my /= sum;
        const double spreadX = std::sqrt(mxx / sum - mx * mx), spreadY = std::sqrt(myy / sum - my * my);
        EXPECT_NEAR(spreadX / spreadY, 1.0, 0.03) << spreadX << " x " << spreadY;
        // The composition's centre, moved by Emitter X and Y.
        EXPECT_NEAR(mx, unitsWide / 2 + 6, 0.1 / scale);
        EXPECT_NEAR(my, unitsHigh / 2 - 4, 0.1 / scale);
    }
}

INSTANTIATE_TEST_SUITE_P(PixelAspects, OfxBundleAspects,
                         ::testing::Values(AspectCase{"Pal", 768.0 / 720}, AspectCase{"Ntsc", 0.9091},
                                           AspectCase{"Anamorphic", 2.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A module that cannot be loaded (after the host described the plug-in) fails the render with the
// host's error status and one message, said again only after the values change.
TEST_F(OfxBundle, MissingModuleFailsTheRenderWithOneMessage) {
    const char* named = std::getenv("VORLEN_MODULE");
    const std::optional<std::string> saved = named ? std::optional<std::string>(named) : std::nullopt;
    ::setenv("VORLEN_MODULE", (folder / "no-such-module.so").c_str(), 1);
    auto e = effect();
    const OfxRender got = e->render(1, 8);
    const OfxRender again = e->render(2, 8);
    e->setDouble("birthRate", 200);
    e->userChanged("birthRate");
    const OfxRender changed = e->render(2, 8);
    if (saved)
        ::setenv("VORLEN_MODULE", saved->c_str(), 1);
    else
        ::unsetenv("VORLEN_MODULE");
    EXPECT_EQ(got.status, kOfxStatFailed);
    ASSERT_EQ(got.messages.size(), 1u);
    EXPECT_EQ(got.messages[0].rfind("vorlen: error: the effect failed frame 1: ", 0), 0u) << got.messages[0];
    EXPECT_NE(got.messages[0].find("no-such-module.so"), std::string::npos);
    EXPECT_EQ(again.status, kOfxStatFailed);
    EXPECT_TRUE(again.messages.empty()) << again.messages[0];
    EXPECT_EQ(changed.status, kOfxStatFailed);
    EXPECT_EQ(changed.messages.size(), 1u);
}

// A value the effect refuses is ignored (the frame renders with the parameter's default) and said
// once while it stands; set again after a good value, it is said again. It never fails a frame.
TEST_F(OfxBundle, RefusedValueIsIgnoredAndSaidOnceWhileItStands) {
    std::vector<Setting> look = kLook;
    look.erase(std::remove_if(look.begin(), look.end(),
                              [](const Setting& s) { return std::string(s.ofxName) == "birthRate"; }),
               look.end());
    auto e = effect();
    apply(*e, look);
    e->setDouble("birthRate", 99999);
    const std::vector<double> frames = {4, 6};
    for (size_t i = 0; i < frames.size(); ++i) {
        const OfxRender got = e->render(frames[i], 8);
        ASSERT_EQ(got.status, kOfxStatOK);
        EXPECT_TRUE(got.bytes == asOfx(reference(look, frames[i], 8, 1), got))
            << "not the default Birth Rate";
        if (i == 0) {
            ASSERT_EQ(got.messages.size(), 1u);
            const std::string& line = got.messages[0];
            EXPECT_EQ(line.rfind("vorlen: error: ", 0), 0u) << line;
            EXPECT_NE(line.find("'Birth Rate': 99999.0 is out of range"), std::string::npos) << line;
            EXPECT_EQ(line.substr(line.size() - 10), " (ignored)") << line;
        } else {
            EXPECT_TRUE(got.messages.empty()) << got.messages[0];
        }
    }
    e->setDouble("birthRate", 300);
    EXPECT_TRUE(e->render(4, 8).messages.empty());
    e->setDouble("birthRate", 99999);
    EXPECT_EQ(e->render(4, 8).messages.size(), 1u);
    // Not even a custom parameter holding no gradient fails the frame; what a project put in it
    // reaches the host's messages as one printable line.
    e->setCustom("colorGradient", "\x1b[2J\nnot a gradient");
    const OfxRender broken = e->render(4, 8);
    EXPECT_EQ(broken.status, kOfxStatOK);
    ASSERT_EQ(broken.messages.size(), 1u);
    const std::string& line = broken.messages[0];
    EXPECT_NE(line.find("'Color Gradient' holds no gradient or curve: \\x1B[2J"), std::string::npos) << line;
    EXPECT_TRUE(test::printableLine(line)) << line;
}

}  // namespace

// An image made in one pass into the bytes a render's checkout takes must give the very bytes the
// host's conversion of the float layer gives: opaque, transparent and partly covered pixels,
// premultiplied or straight, with the image's bounds inside, across or beyond the frame; at every
// depth, at full size pixel for pixel, on wider pixels and downsampled.
TEST(OfxLayerWorld, GivesTheBytesOfTheHostsConversionOfTheFloatLayer) {
    struct Case {
        const char* what;
        bool premultiplied;
        std::array<int32_t, 4> bounds;  // x1, y1, x2, y2 in the image's pixels
    };
    constexpr int32_t kWidth = 37, kHeight = 11;
    const Case cases[] = {
        {"premultiplied, the whole frame", true, {0, 0, kWidth, kHeight}},
        {"straight, the whole frame", false, {0, 0, kWidth, kHeight}},
        {"premultiplied, inside the frame", true, {3, 2, 30, 9}},
        {"straight, across the frame's corner", false, {-4, -3, 20, 6}},
        {"beyond the frame", true, {kWidth + 1, 0, kWidth + 5, kHeight}},
    };
    const auto scaled = [](int32_t size, A_u_long down) { return host::downsampledSize(size, {1, down}); };
    const ofx::LayerShape shapes[] = {
        {kWidth, kHeight, kWidth, kHeight, 8},
        {kWidth, kHeight, kWidth, kHeight, 16},
        {kWidth, kHeight, kWidth, kHeight, 32},
        {kWidth, kHeight, 19, kHeight, 8},  // pixels about twice as wide as tall
        {kWidth, kHeight, scaled(kWidth, 2), scaled(kHeight, 2), 8, {1, 2}, {1, 2}},
        {kWidth, kHeight, scaled(kWidth, 2), scaled(kHeight, 2), 16, {1, 2}, {1, 2}},
        {kWidth, kHeight, scaled(kWidth, 3), scaled(kHeight, 3), 32, {1, 3}, {1, 3}},
    };
    for (const ofx::LayerShape& shape : shapes)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(shape.depth) + " bits, image " +
                         std::to_string(shape.imageWidth) + " x " + std::to_string(shape.imageHeight));
            ASSERT_TRUE(ofx::takesOnePass(shape));
            const auto [x1, y1, x2, y2] = c.bounds;
            const int32_t rowBytes = (x2 - x1) * 4 + 8;  // padded rows
            std::vector<uint8_t> bytes(static_cast<size_t>(rowBytes) * (y2 - y1));
            for (size_t i = 0; i < bytes.size(); ++i) {
                const auto pixel = static_cast<uint32_t>(i / 4);
                // Alpha cycles through 0, 255 and partial levels; colour within alpha when premultiplied.
                const uint8_t alpha = pixel % 5 == 0   ? 0
                                      : pixel % 3 == 0 ? 255
                                                       : static_cast<uint8_t>(pixel * 37);
                const auto level = static_cast<uint8_t>(i * 91 + 7);
                bytes[i] = i % 4 == 3        ? alpha
                           : c.premultiplied ? static_cast<uint8_t>(level % (alpha + 1))
                                             : level;
            }
            ofx::ImageView image;
            image.data = bytes.data();
            image.x1 = x1, image.y1 = y1, image.x2 = x2, image.y2 = y2;
            image.rowBytes = rowBytes;
            image.depth = 8;
            image.premultiplied = c.premultiplied;

            const host::StillPixels world = ofx::layerWorld(image, shape);
            ASSERT_TRUE(world.world);
            // The host's conversion of the floats at a checkout of the shape's depth and downsample.
            host::Image floats = host::expandStill(
                ofx::layerPixels(image, shape.width, shape.height, shape.imageWidth, shape.imageHeight));
            if (shape.dsx.den != 1) floats = host::downsampleImage(floats, shape.dsx, shape.dsy);
            const int32_t worldRowBytes = floats.width * host::bytesPerPixel(shape.depth);
            std::vector<uint8_t> expected(static_cast<size_t>(worldRowBytes) * floats.height);
            PF_LayerDef target{};
            target.data = expected.data();
            target.width = floats.width, target.height = floats.height, target.rowbytes = worldRowBytes;
            host::storeImage(floats, shape.depth, target);
            ASSERT_EQ(world.world->size(), expected.size());
            EXPECT_EQ(std::memcmp(world.world->data(), expected.data(), expected.size()), 0);
            EXPECT_TRUE(ofx::isLayerWorld(image, shape, *world.world));
        }
}

// The render's window laid over the Source in one pass gives, byte for byte, what writing the
// window and then laying it over pixel by pixel gives, at every depth: blocks the particles leave
// clear, cover or only partly cover, an input straight or premultiplied, a window and an input
// reaching past the render's frame and each other.
namespace window_over {

constexpr int32_t kOutWidth = 70, kOutHeight = 9;  // rows of four whole blocks and a part

template <typename T>
T channel(const uint8_t* pixel, int c) {
    T v;
    std::memcpy(&v, pixel + sizeof(T) * c, sizeof v);
    return v;
}
template <typename T>
void setChannel(uint8_t* pixel, int c, T v) {
    std::memcpy(pixel + sizeof(T) * c, &v, sizeof v);
}

// The module's straight ARGB pixel (x, sy) block by block clear, covering or mixed; the part block mixed.
void moduleOutput(host::RenderResult& r) {
    for (int32_t y = 0; y < kOutHeight; ++y)
        for (int32_t x = 0; x < kOutWidth; ++x) {
            uint8_t* p =
                r.raw.data() + static_cast<size_t>(y) * r.rowbytes + x * host::bytesPerPixel(r.depth);
            const int32_t block = (x / 16 + y) % 3;
            const uint32_t mix = static_cast<uint32_t>(x * 53 + y * 17);
            for (int c = 0; c < 4; ++c) {
                const uint32_t v = c == 0 ? (block == 0   ? 0u
                                             : block == 1 ? ~0u
                                                          : mix)
                                          : x * 29u + y * 7u + c * 61u;
                if (r.depth == 8) setChannel<uint8_t>(p, c, static_cast<uint8_t>(v % 256));
                if (r.depth == 16)
                    setChannel<uint16_t>(p, c, static_cast<uint16_t>(v == ~0u ? 32768 : v * 97 % 32769));
                if (r.depth == 32)
                    setChannel<float>(p, c, v == ~0u ? 1.0f : static_cast<float>(v % 256) / 255.0f);
            }
        }
}

// The pixel-by-pixel bytes of out's pixel o: the render's premultiplied, then over u where given.
void expectedPixel(const host::RenderResult& r, int32_t x, int32_t y, const uint8_t* u, bool straight,
                   uint8_t* o) {
    const int32_t sy = kOutHeight - 1 - y, depth = r.depth;
    const size_t bytes = static_cast<size_t>(host::bytesPerPixel(depth));
    std::memset(o, 0, bytes);
    if (x >= 0 && x < kOutWidth && sy >= 0 && sy < kOutHeight) {
        const uint8_t* p = r.raw.data() + static_cast<size_t>(sy) * r.rowbytes + x * bytes;
        for (int c = 0; c < 4; ++c) {
            if (depth == 8)
                o[c] = c == 3 ? p[0] : ofx::premultiplied8(p[c + 1], p[0]);
            else if (depth == 16)  // 32768 premultiplied by alpha is alpha at 0..65535
                setChannel<uint16_t>(o, c,
                                     ofx::premultiplied16(c == 3 ? 32768 : channel<uint16_t>(p, c + 1),
                                                          channel<uint16_t>(p, 0)));
            else
                setChannel<float>(
                    o, c, c == 3 ? channel<float>(p, 0) : channel<float>(p, c + 1) * channel<float>(p, 0));
        }
    }
    if (!u) return;
    if (depth == 32) {
        float q[4];
        for (int c = 0; c < 4; ++c) q[c] = channel<float>(u, c);
        if (straight)
            for (int c = 0; c < 3; ++c) q[c] *= q[3];
        const float rest = 1.0f - channel<float>(o, 3);
        for (int c = 0; c < 4; ++c) setChannel<float>(o, c, channel<float>(o, c) + q[c] * rest);
        return;
    }
    const uint32_t top = depth == 8 ? 255 : 65535;
    const auto get = [&](const uint8_t* px, int c) -> uint32_t {
        return depth == 8 ? px[c] : channel<uint16_t>(px, c);
    };
    uint32_t q[4];
    for (int c = 0; c < 4; ++c) q[c] = get(u, c);
    if (straight)
        for (int c = 0; c < 3; ++c) q[c] = (q[c] * q[3] + top / 2) / top;
    const uint32_t rest = top - get(o, 3);
    for (int c = 0; c < 4; ++c) {
        const uint32_t v = std::min(top, get(o, c) + (q[c] * rest + top / 2) / top);
        if (depth == 8)
            o[c] = static_cast<uint8_t>(v);
        else
            setChannel<uint16_t>(o, c, static_cast<uint16_t>(v));
    }
}

}  // namespace window_over

TEST(OfxWindowOver, OnePassGivesThePixelByPixelBytes) {
    using namespace window_over;
    struct Case {
        const char* what;
        bool premultiplied;
        std::array<int32_t, 4> window, under;  // x1, y1, x2, y2
    };
    const Case cases[] = {
        {"premultiplied, all of it", true, {0, 0, kOutWidth, kOutHeight}, {0, 0, kOutWidth, kOutHeight}},
        {"straight, all of it", false, {0, 0, kOutWidth, kOutHeight}, {0, 0, kOutWidth, kOutHeight}},
        {"a window past the render",
         true,
         {-5, -2, kOutWidth + 7, kOutHeight + 3},
         {-5, -2, kOutWidth + 7, kOutHeight + 3}},
        {"an input inside the window", false, {-3, 0, kOutWidth + 2, kOutHeight}, {5, 2, 60, 7}},
        {"an input across the window's edge", true, {10, 1, 50, 8}, {-20, -4, 33, 5}},
        {"particles only", true, {-2, -1, kOutWidth + 1, kOutHeight}, {0, 0, 0, 0}},
    };
    for (const int32_t depth : {8, 16, 32}) {
        host::RenderResult result;
        result.depth = depth, result.width = kOutWidth, result.height = kOutHeight;
        const int32_t bytes = host::bytesPerPixel(depth);
        result.rowbytes = kOutWidth * bytes + 12;  // padded rows
        result.raw.resize(static_cast<size_t>(result.rowbytes) * kOutHeight);
        moduleOutput(result);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(depth) + " bits");
            const auto [ux1, uy1, ux2, uy2] = c.under;
            const int32_t underRowBytes = (ux2 - ux1) * bytes + 4;
            std::vector<uint8_t> below(static_cast<size_t>(underRowBytes) * std::max(uy2 - uy1, 0));
            for (size_t i = 0; i < below.size(); ++i) below[i] = static_cast<uint8_t>(i * 37 + 11);
            if (depth == 32)  // unit floats
                for (size_t i = 0; i + 4 <= below.size(); i += 4)
                    setChannel<float>(below.data() + i, 0, static_cast<float>(below[i] % 200) / 199.0f);
            ofx::ImageView under;
            under.data = below.data();
            under.x1 = ux1, under.y1 = uy1, under.x2 = ux2, under.y2 = uy2;
            under.rowBytes = underRowBytes;
            under.depth = depth;
            under.premultiplied = c.premultiplied;
            const bool over = ux2 > ux1;

            const auto [x1, y1, x2, y2] = c.window;
            const int32_t rowBytes = (x2 - x1) * bytes;
            std::vector<uint8_t> got(static_cast<size_t>(rowBytes) * (y2 - y1), 0xA5), want = got;
            ofx::ImageView out;
            out.data = got.data();
            out.x1 = x1, out.y1 = y1, out.x2 = x2, out.y2 = y2;
            out.rowBytes = rowBytes;
            out.depth = depth;
            ofx::writeWindowOver(result, out, over ? &under : nullptr, x1, y1, x2, y2);

            for (int32_t y = y1; y < y2; ++y)
                for (int32_t x = x1; x < x2; ++x) {
                    const bool inside = over && x >= ux1 && x < ux2 && y >= uy1 && y < uy2;
                    const uint8_t* u = inside ? below.data() + static_cast<size_t>(y - uy1) * underRowBytes +
                                                    (x - ux1) * bytes
                                              : nullptr;
                    expectedPixel(result, x, y, u, !c.premultiplied,
                                  want.data() + static_cast<size_t>(y - y1) * rowBytes + (x - x1) * bytes);
                }
            EXPECT_TRUE(got == want);
        }
    }
}

}  // namespace vorlen::ofxtest
