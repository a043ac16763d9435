// A small OpenFX host on the HostSupport library (the one Natron's host is built on): it loads a
// bundle folder, describes the plug-in, keeps parameter values and keys (linear for numbers, held for
// choices and switches, the plug-in's interpolation callback for custom parameters), serves clips
// from straight RGBA frames at any time, and renders at a depth, render scale and window.
//
//   OfxTestHost host(bundleFolder);
//   auto* plugin = host.plugin("org.vorlen.Vorlen");
//   auto effect = host.instantiate(*plugin);       // general context, instance created
//   effect->clip("Source").frames = ...;           // frame number -> straight image
//   effect->setDouble("birthRate", 200);
//   OfxRender r = effect->render(12, 16, 0.5);     // frame 12, 16 bits, half scale
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/images.h"

namespace OFX::Host::ImageEffect {
class ImageEffectPlugin;
class Instance;
}  // namespace OFX::Host::ImageEffect

namespace vorlen::ofxtest {

// What the host labels its images with (kOfxImagePropUniqueIdentifier).
enum class Identifiers {
    Unique,  // a new label for every image it makes, as the standard asks
    None,    // an empty label
    Reused,  // "frame N" whatever the clip, depth, scale or pixels: a host breaking the promise
    Fresh,   // a new label at every fetch, the same pixels or not
};

// What a clip shows: frame n of a sequence (clamped to [first, last]), straight colour, rows from the top.
// Its pixels are `pixelAspect` times as wide as tall, so its region of definition (canonical
// coordinates) is width x pixelAspect wide, from x1 x pixelAspect, y1.
// The host makes each image once and keeps it, as a host's cache does, for as long as nothing that
// decides its pixels changes: bump `revision` when `frame` starts showing other pixels (an edit
// upstream), so the host drops what it kept and labels its new images anew.
struct ClipFrames {
    bool connected = false;
    int32_t width = 0, height = 0;  // in pixels
    int32_t x1 = 0, y1 = 0;         // where the frame starts, in pixels
    double pixelAspect = 1;
    bool premultiplied = true;  // false: handed over straight ("unpremultiplied")
    int first = 0, last = 0;
    std::function<host::Image(int frame)> frame;
    int revision = 0;
    Identifiers identifiers = Identifiers::Unique;
};

// The output of a render: RGBA at the render's depth (premultiplied, rows from the bottom, as OpenFX lays
// them out) over `window`.
struct OfxRender {
    int status = 0;  // the render action's OpenFX status
    int depth = 8;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // the window, in pixels at the render scale
    std::vector<uint8_t> bytes;          // (x2 - x1) * (y2 - y1) pixels, rows from y1 up
    std::vector<std::string> messages;   // error messages the plug-in posted during the render
};

class OfxTestEffect;

// The time this process's hosts have spent making the images they hand over, the input clips' and
// the outputs' (the host's own share of a render, which a bench subtracts to time the plug-in
// alone), and how many input images they have made.
double hostImageMilliseconds();
int64_t inputImagesMade();

class OfxTestHost {
  public:
    explicit OfxTestHost(const std::string& bundleFolder);
    ~OfxTestHost();
    // Null when no plug-in has that identifier.
    OFX::Host::ImageEffect::ImageEffectPlugin* plugin(const std::string& identifier);
    std::unique_ptr<OfxTestEffect> instantiate(OFX::Host::ImageEffect::ImageEffectPlugin& plugin,
                                               const std::string& context = "OfxImageEffectContextGeneral");

  private:
    struct State;
    State* state_;  // the process's (see the constructor)
};

class OfxTestEffect {
  public:
    explicit OfxTestEffect(OFX::Host::ImageEffect::Instance* instance);
    ~OfxTestEffect();
    OFX::Host::ImageEffect::Instance& instance() { return *instance_; }

    ClipFrames& clip(const std::string& name);
    void setFrameRate(double fps);

    // Values (constant) and keys of the named parameters.
    void setDouble(const std::string& name, double value);
    void setDoubleKey(const std::string& name, double frame, double value);
    // Numbers between keys: eased (smoothstep) instead of linear.
    void setSmooth(const std::string& name, bool smooth);
    void setChoice(const std::string& name, int option);
    void setBoolean(const std::string& name, bool value);
    void setCustom(const std::string& name, const std::string& text);
    void setCustomKey(const std::string& name, double frame, const std::string& text);
    // A custom parameter's value at a time, interpolated by the plug-in's callback between keys.
    std::string customAt(const std::string& name, double frame);
    double doubleAt(const std::string& name, double frame);
    int choiceAt(const std::string& name);

    // Sends the parameter-changed action as a user edit would.
    int userChanged(const std::string& name);

    // Renders frame `frame`; the window defaults to the whole frame at the scale.
    OfxRender render(double frame, int depth, double scale = 1.0,
                     std::optional<std::array<int, 4>> window = std::nullopt);

    // Each frame's whole render on its own thread, all at once (one instance, as render farms and
    // hosts' render threads call it).
    std::vector<OfxRender> renderAtOnce(const std::vector<double>& frames, int depth);

  private:
    OFX::Host::ImageEffect::Instance* instance_;
};

}  // namespace vorlen::ofxtest
