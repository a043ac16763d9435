#include "ofx_test_host.h"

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

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <tuple>

namespace vorlen::ofxtest {
namespace {

namespace IE = OFX::Host::ImageEffect;
namespace P = OFX::Host::Param;

// Declared early because TestClip keeps a pointer to it. The TestClip methods that look inside it
// are defined further down, once the class is complete.
class TestInstance;

// ---- Parameters: values and keys the test sets ----

template <typename T>
struct Animated {
    // Counts only while there are no keys. Adding a key leaves it stored but ignored, and deleting
    // all keys brings it back.
    T constant{};
    // Sorted by time, so the nth key is the nth earliest, and a second key at the same time
    // replaces the first.
    std::map<double, T> keys;
};

template <typename T>
OfxStatus keyCount(const Animated<T>& a, unsigned int& n) {
    n = static_cast<unsigned int>(a.keys.size());
    return kOfxStatOK;
}
// With keys at 0, 10 and 25, index 1 gives time 10, while -1 and 3 give kOfxStatErrBadIndex and
// leave time untouched.
template <typename T>
OfxStatus keyTime(const Animated<T>& a, int nth, OfxTime& time) {
    if (nth < 0 || static_cast<size_t>(nth) >= a.keys.size()) return kOfxStatErrBadIndex;
    time = std::next(a.keys.begin(), nth)->first;
    return kOfxStatOK;
}
// Held between keys (choices, switches).
template <typename T>
T held(const Animated<T>& a, double t) {
    if (a.keys.empty()) return a.constant;
    // upper_bound finds the first key strictly later than t, so a key exactly at t already
    // applies. With 1 at time 0 and 2 at time 10, t = 9.9 gives 1 and t = 10 gives 2. Before the
    // first key its value holds backwards, so t = -5 gives 1.
    auto after = a.keys.upper_bound(t);
    if (after == a.keys.begin()) return after->second;
    return std::prev(after)->second;
}

// Keys are interpolated here in the host, and the first and last values hold outside the keyed
// range. Plug-in reads through get and test reads through doubleAt both end in at(), so they
// agree.
class DoubleParam : public P::DoubleInstance {
  public:
    Animated<double> v;
    bool smooth = false;  // eased between keys (smoothstep), as hosts' default curves are
    DoubleParam(P::Descriptor& d, P::SetInstance* set) : P::DoubleInstance(d, set) {
        v.constant = d.getProperties().getDoubleProperty(kOfxParamPropDefault);
    }
    double at(double t) const {
        if (v.keys.empty()) return v.constant;
        auto after = v.keys.upper_bound(t);
        if (after == v.keys.begin()) return after->second;
        if (after == v.keys.end()) return std::prev(after)->second;
        auto before = std::prev(after);
        // Map keys are distinct, so the divisor is above zero. With 0 at time 0 and 100 at time
        // 10, t = 2.5 gives f = 0.25 and the value 25. With smooth on, f becomes 0.25 * 0.25 * 2.5
        // = 0.15625 and the value 15.625.
        double f = (t - before->first) / (after->first - before->first);
        if (smooth) f = f * f * (3 - 2 * f);
        return before->second + (after->second - before->second) * f;
    }
    // A read without a time means time 0, which is also what timeLineGetTime reports as the
    // current time.
    OfxStatus get(double& out) override { return out = at(0), kOfxStatOK; }
    OfxStatus get(OfxTime t, double& out) override { return out = at(t), kOfxStatOK; }
    // Setting a plain value drops the keys, because at() would ignore the constant as long as one
    // remained.
    OfxStatus set(double x) override { return v.keys.clear(), v.constant = x, kOfxStatOK; }
    OfxStatus set(OfxTime t, double x) override { return v.keys[t] = x, kOfxStatOK; }
    OfxStatus derive(OfxTime, double& out) override { return out = 0, kOfxStatOK; }
    OfxStatus integrate(OfxTime, OfxTime, double& out) override { return out = 0, kOfxStatOK; }
    OfxStatus getNumKeys(unsigned int& n) const override { return keyCount(v, n); }
    OfxStatus getKeyTime(int nth, OfxTime& t) const override { return keyTime(v, nth, t); }
    OfxStatus deleteAllKeys() override { return v.keys.clear(), kOfxStatOK; }
};

// Option indices cannot be blended, so a keyed choice keeps its option until the next key.
class ChoiceParam : public P::ChoiceInstance {
  public:
    Animated<int> v;
    ChoiceParam(P::Descriptor& d, P::SetInstance* set) : P::ChoiceInstance(d, set) {
        v.constant = d.getProperties().getIntProperty(kOfxParamPropDefault);
    }
    OfxStatus get(int& out) override { return out = held(v, 0), kOfxStatOK; }
    OfxStatus get(OfxTime t, int& out) override { return out = held(v, t), kOfxStatOK; }
    OfxStatus set(int x) override { return v.keys.clear(), v.constant = x, kOfxStatOK; }
    OfxStatus set(OfxTime t, int x) override { return v.keys[t] = x, kOfxStatOK; }
    OfxStatus getNumKeys(unsigned int& n) const override { return keyCount(v, n); }
    OfxStatus getKeyTime(int nth, OfxTime& t) const override { return keyTime(v, nth, t); }
    OfxStatus deleteAllKeys() override { return v.keys.clear(), kOfxStatOK; }
};

class BooleanParam : public P::BooleanInstance {
  public:
    Animated<bool> v;
    BooleanParam(P::Descriptor& d, P::SetInstance* set) : P::BooleanInstance(d, set) {
        // The default of a boolean parameter is stored as an int property, so it is read as one
        // and any non-zero value means true.
        v.constant = d.getProperties().getIntProperty(kOfxParamPropDefault) != 0;
    }
    OfxStatus get(bool& out) override { return out = held(v, 0), kOfxStatOK; }
    OfxStatus get(OfxTime t, bool& out) override { return out = held(v, t), kOfxStatOK; }
    OfxStatus set(bool x) override { return v.keys.clear(), v.constant = x, kOfxStatOK; }
    OfxStatus set(OfxTime t, bool x) override { return v.keys[t] = x, kOfxStatOK; }
    OfxStatus getNumKeys(unsigned int& n) const override { return keyCount(v, n); }
    OfxStatus getKeyTime(int nth, OfxTime& t) const override { return keyTime(v, nth, t); }
    OfxStatus deleteAllKeys() override { return v.keys.clear(), kOfxStatOK; }
};

// Custom values between keys come from the plug-in's interpolation callback, as in a real host.
class CustomParam : public P::CustomInstance {
  public:
    Animated<std::string> v;
    // Not owned. It is kept because the interpolation callback expects the handle of the parameter
    // set as its first argument.
    P::SetInstance* set_;
    CustomParam(P::Descriptor& d, P::SetInstance* set) : P::CustomInstance(d, set), set_(set) {
        v.constant = d.getProperties().getStringProperty(kOfxParamPropDefault);
    }
    std::string at(double t) {
        if (v.keys.empty()) return v.constant;
        auto after = v.keys.upper_bound(t);
        if (after == v.keys.begin()) return after->second;
        auto before = std::prev(after);
        // The end test must come first: past the last key there is no later key to read below. A
        // time exactly on a key returns the stored text without calling the plug-in.
        if (after == v.keys.end() || before->first == t) return before->second;
        auto* callback = reinterpret_cast<OfxCustomParamInterpFuncV1*>(
            getProperties().getPointerProperty(kOfxParamPropCustomInterpCallbackV1));
        if (!callback) throw std::runtime_error(getName() + " has no interpolation callback");
        // The two-element properties carry the surrounding keys: index 0 is the key before t and
        // index 1 the key after it, for values and times alike.
        static const OFX::Host::Property::PropSpec inSpec[] = {
            {kOfxPropName, OFX::Host::Property::eString, 1, false, ""},
            {kOfxPropTime, OFX::Host::Property::eDouble, 1, false, "0"},
            {kOfxParamPropCustomValue, OFX::Host::Property::eString, 2, false, ""},
            {kOfxParamPropInterpolationTime, OFX::Host::Property::eDouble, 2, false, "0"},
            {kOfxParamPropInterpolationAmount, OFX::Host::Property::eDouble, 1, false, "0"},
            OFX::Host::Property::propSpecEnd};
        static const OFX::Host::Property::PropSpec outSpec[] = {
            {kOfxParamPropCustomValue, OFX::Host::Property::eString, 1, false, ""},
            OFX::Host::Property::propSpecEnd};
        OFX::Host::Property::Set in(inSpec), out(outSpec);
        in.setStringProperty(kOfxPropName, getName());
        in.setDoubleProperty(kOfxPropTime, t);
        in.setStringProperty(kOfxParamPropCustomValue, before->second, 0);
        in.setStringProperty(kOfxParamPropCustomValue, after->second, 1);
        in.setDoubleProperty(kOfxParamPropInterpolationTime, before->first, 0);
        in.setDoubleProperty(kOfxParamPropInterpolationTime, after->first, 1);
        // The plain linear fraction between the two keys, with any easing left to the callback.
        // With keys at 10 and 20, t = 12.5 gives 0.25.
        in.setDoubleProperty(kOfxParamPropInterpolationAmount,
                             (t - before->first) / (after->first - before->first));
        // The callback writes its text into the out set. Any status other than kOfxStatOK throws,
        // so a failed interpolation is not mistaken for an empty value.
        if (callback(set_->getParamSetHandle(), in.getHandle(), out.getHandle()) != kOfxStatOK)
            throw std::runtime_error(getName() + ": the interpolation callback failed");
        return out.getStringProperty(kOfxParamPropCustomValue);
    }
    OfxStatus get(std::string& out) override { return out = at(0), kOfxStatOK; }
    OfxStatus get(OfxTime t, std::string& out) override { return out = at(t), kOfxStatOK; }
    OfxStatus set(const char* x) override { return v.keys.clear(), v.constant = x, kOfxStatOK; }
    OfxStatus set(OfxTime t, const char* x) override { return v.keys[t] = x, kOfxStatOK; }
    OfxStatus getNumKeys(unsigned int& n) const override { return keyCount(v, n); }
    OfxStatus getKeyTime(int nth, OfxTime& t) const override { return keyTime(v, nth, t); }
    OfxStatus deleteAllKeys() override { return v.keys.clear(), kOfxStatOK; }
};

// ---- Clips and images ----

// The time spent making the images handed over, and how many input images were made.
std::atomic<int64_t> gHostImageNanoseconds{0};
std::atomic<int64_t> gInputImagesMade{0};

// An input image's pixels, kept by its clip while they may be asked for again.
using Pixels = std::shared_ptr<const std::vector<uint8_t>>;

// Pixels an image holds (the base class is built after them).
struct HeldPixels {
    Pixels bytes;
};

class TestImage : private HeldPixels, public IE::Image {
  public:
    TestImage(IE::ClipInstance& clip, double scale, Pixels pixels, const OfxRectI& bounds, int rowBytes,
              const std::string& identifier)
        : HeldPixels{std::move(pixels)},
          IE::Image(clip, scale, scale, const_cast<uint8_t*>(bytes->data()), bounds, bounds, rowBytes,
                    kOfxImageFieldNone, identifier) {}
    TestImage(IE::ClipInstance& clip, double scale, void* data, const OfxRectI& bounds, int rowBytes)
        : IE::Image(clip, scale, scale, data, bounds, bounds, rowBytes, kOfxImageFieldNone, "") {}
};

// Any depth other than 8 or 16 is treated as 32-bit float, here as in depthName and
// storePremultiplied. The three must agree, or buffer sizes and pixel writes would no longer
// match.
int bytesPerChannel(int depth) { return depth == 8 ? 1 : depth == 16 ? 2 : 4; }
const std::string& depthName(int depth) {
    static const std::string names[] = {kOfxBitDepthByte, kOfxBitDepthShort, kOfxBitDepthFloat};
    return names[depth == 8 ? 0 : depth == 16 ? 1 : 2];
}

// Turns a scale into one over a whole number: 0.5 becomes 1/2, 0.3 becomes 1/3 (3.33 rounded), and
// 1 or more becomes 1/1. The scale must be above zero.
PF_RationalScale rational(double scale) {
    if (scale >= 1) return {1, 1};
    return {1, static_cast<A_u_long>(std::lround(1 / scale))};
}

// One straight pixel as RGBA at a depth, premultiplied or not.
void storePixel(const host::Rgba& p, int depth, bool premultiplied, uint8_t* out) {
    const float k = premultiplied ? p.a : 1.0f;
    const float c[4] = {p.r * k, p.g * k, p.b * k, p.a};
    for (int i = 0; i < 4; ++i) {
        if (depth == 8) {
            out[i] = static_cast<uint8_t>(std::lround(std::clamp(c[i], 0.0f, 1.0f) * 255.0f));
        } else if (depth == 16) {
            const auto v = static_cast<uint16_t>(std::lround(std::clamp(c[i], 0.0f, 1.0f) * 65535.0f));
            std::memcpy(out + 2 * i, &v, 2);
        } else {
            std::memcpy(out + 4 * i, &c[i], 4);
        }
    }
}

// The output pixels of the render running on this thread: renders may run on several threads at once.
struct OutputPixels {
    std::vector<uint8_t> bytes;
    // In pixels at the render scale, with x2 and y2 exclusive.
    OfxRectI bounds{};
};
// Set by renderOne for the length of one render and null otherwise. It points at a local variable
// there, and a thread other than the rendering one sees its own null pointer.
thread_local OutputPixels* threadOutput = nullptr;

class TestClip : public IE::ClipInstance {
  public:
    TestClip(TestInstance* effect, IE::ClipDescriptor& desc);
    // For input clips, filled by the test through OfxTestEffect::clip. The output clip takes its
    // size and frame range from the source clip instead.
    ClipFrames frames;

    const std::string& getUnmappedBitDepth() const override;
    const std::string& getUnmappedComponents() const override {
        static const std::string rgba = kOfxImageComponentRGBA;
        return rgba;
    }
    const std::string& getPremult() const override {
        static const std::string premultiplied = kOfxImagePreMultiplied, straight = kOfxImageUnPreMultiplied;
        return isOutput() || frames.premultiplied ? premultiplied : straight;
    }
    double getAspectRatio() const override;
    double getFrameRate() const override;
    void getFrameRange(double& a, double& b) const override;
    const std::string& getFieldOrder() const override {
        static const std::string none = kOfxImageFieldNone;
        return none;
    }
    bool getConnected() const override;
    double getUnmappedFrameRate() const override { return getFrameRate(); }
    void getUnmappedFrameRange(double& a, double& b) const override { getFrameRange(a, b); }
    bool getContinuousSamples() const override { return false; }
    IE::Image* getImage(OfxTime time, const OfxRectD* bounds) override;
    OfxRectD getRegionOfDefinition(OfxTime time) const override;

  private:
    // Everything that decides an image's pixels.
    using ImageKey = std::tuple<int, int, int, double, bool, int32_t, int32_t, int32_t, int32_t, double>;
    struct KeptImage {
        Pixels bytes;
        OfxRectI bounds{};
        int rowBytes = 0;
        std::string identifier;
    };
    KeptImage makeImage(int frame, int depth) const;

    TestInstance* effect_;
    std::mutex keptMutex_;  // renders run on several threads at once
    std::map<ImageKey, KeptImage> kept_;
    std::deque<ImageKey> made_;  // the oldest first
    size_t keptBytes_ = 0;
};

class TestInstance : public IE::Instance {
  public:
    TestInstance(IE::ImageEffectPlugin* plugin, IE::Descriptor& desc, const std::string& context)
        : IE::Instance(plugin, desc, context, false) {}
    double fps = 30;
    // Depth and scale are read by the clips on whichever thread fetches an image, so they are
    // written before any render thread starts.
    int depth = 8;
    double scale = 1;
    std::vector<std::string> messages;
    // Renders on several threads may report messages at the same moment, and push_back on a shared
    // vector needs the lock.
    std::mutex messagesMutex;

    // The project size and duration allow for a null result. The output clip's range and size, and
    // wholeFrame, need an effect that has this clip.
    TestClip* sourceClip() const {
        return dynamic_cast<TestClip*>(getClip(kOfxImageEffectSimpleSourceClipName));
    }

    const std::string& getDefaultOutputFielding() const override {
        static const std::string none = kOfxImageFieldNone;
        return none;
    }
    IE::ClipInstance* newClipInstance(IE::Instance*, IE::ClipDescriptor* desc, int) override {
        return new TestClip(this, *desc);
    }
    OfxStatus vmessage(const char*, const char*, const char* format, va_list args) override {
        char text[1024];
        std::vsnprintf(text, sizeof text, format, args);
        std::lock_guard lock(messagesMutex);
        messages.push_back(text);
        return kOfxStatOK;
    }
    OfxStatus setPersistentMessage(const char* type, const char* id, const char* format,
                                   va_list args) override {
        return vmessage(type, id, format, args);
    }
    OfxStatus clearPersistentMessage() override { return kOfxStatOK; }
    // The project is the Source clip's format, in canonical coordinates.
    void getProjectSize(double& x, double& y) const override {
        const TestClip* s = sourceClip();
        x = s ? s->frames.width * s->frames.pixelAspect : 0, y = s ? s->frames.height : 0;
    }
    void getProjectOffset(double& x, double& y) const override { x = y = 0; }
    void getProjectExtent(double& x, double& y) const override { getProjectSize(x, y); }
    double getProjectPixelAspectRatio() const override {
        const TestClip* s = sourceClip();
        return s ? s->frames.pixelAspect : 1;
    }
    double getEffectDuration() const override {
        const TestClip* s = sourceClip();
        return s ? s->frames.last - s->frames.first + 1 : 1;
    }
    double getFrameRate() const override { return fps; }
    double getFrameRecursive() const override { return 0; }
    void getRenderScaleRecursive(double& x, double& y) const override { x = y = scale; }
    P::Instance* newParam(const std::string& name, P::Descriptor& d) override {
        (void)name;
        const std::string& type = d.getType();
        if (type == kOfxParamTypeDouble) return new DoubleParam(d, this);
        if (type == kOfxParamTypeChoice) return new ChoiceParam(d, this);
        if (type == kOfxParamTypeBoolean) return new BooleanParam(d, this);
        if (type == kOfxParamTypeCustom) return new CustomParam(d, this);
        if (type == kOfxParamTypeGroup) return new P::GroupInstance(d, this);
        if (type == kOfxParamTypePage) return new P::PageInstance(d, this);
        throw std::runtime_error("the test host has no parameter of type " + type);
    }
    OfxStatus editBegin(const std::string&) override { return kOfxStatOK; }
    OfxStatus editEnd() override { return kOfxStatOK; }
    void progressStart(const std::string&, const std::string&) override {}
    void progressEnd() override {}
    bool progressUpdate(double) override { return true; }
    double timeLineGetTime() override { return 0; }
    void timeLineGotoTime(double) override {}
    void timeLineGetBounds(double& a, double& b) override { a = 0, b = getEffectDuration() - 1; }
};

// This and the methods below stand after TestInstance because they need its complete definition.
TestClip::TestClip(TestInstance* effect, IE::ClipDescriptor& desc)
    : IE::ClipInstance(effect, desc), effect_(effect) {}

const std::string& TestClip::getUnmappedBitDepth() const { return depthName(effect_->depth); }
double TestClip::getFrameRate() const { return effect_->fps; }
bool TestClip::getConnected() const { return isOutput() || frames.connected; }
// The output has the Source clip's pixels.
double TestClip::getAspectRatio() const {
    return isOutput() ? effect_->sourceClip()->frames.pixelAspect : frames.pixelAspect;
}

void TestClip::getFrameRange(double& a, double& b) const {
    const ClipFrames& f = isOutput() ? effect_->sourceClip()->frames : frames;
    a = f.first, b = f.last;
}

OfxRectD TestClip::getRegionOfDefinition(OfxTime) const {
    const ClipFrames& f = isOutput() ? effect_->sourceClip()->frames : frames;
    return {f.x1 * f.pixelAspect, static_cast<double>(f.y1), (f.x1 + f.width) * f.pixelAspect,
            static_cast<double>(f.y1 + f.height)};
}

TestClip::KeptImage TestClip::makeImage(int frame, int depth) const {
    const auto start = std::chrono::steady_clock::now();
    const int pixelBytes = 4 * bytesPerChannel(depth);
    const host::Image straight =
        host::downsampleImage(frames.frame(frame), rational(effect_->scale), rational(effect_->scale));
    const int w = straight.width, h = straight.height;
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * pixelBytes);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            storePixel(straight.at(x, h - 1 - y), depth, frames.premultiplied,
                       pixels.data() + (static_cast<size_t>(y) * w + x) * pixelBytes);
    const int x1 = static_cast<int>(std::lround(frames.x1 * effect_->scale));
    const int y1 = static_cast<int>(std::lround(frames.y1 * effect_->scale));
    KeptImage image{std::make_shared<const std::vector<uint8_t>>(std::move(pixels)),
                    {x1, y1, x1 + w, y1 + h},
                    w * pixelBytes,
                    {}};
    static std::atomic<int64_t> made{0};
    const int64_t number = ++made;
    if (frames.identifiers == Identifiers::Unique) image.identifier = "image " + std::to_string(number);
    if (frames.identifiers == Identifiers::Reused) image.identifier = "frame " + std::to_string(frame);
    ++gInputImagesMade;
    gHostImageNanoseconds += (std::chrono::steady_clock::now() - start).count();
    return image;
}

IE::Image* TestClip::getImage(OfxTime time, const OfxRectD*) {
    const int depth = effect_->depth;
    const int pixelBytes = 4 * bytesPerChannel(depth);
    if (isOutput()) {
        if (!threadOutput) return nullptr;
        const OfxRectI& b = threadOutput->bounds;
        return new TestImage(*this, effect_->scale, threadOutput->bytes.data(), b,
                             (b.x2 - b.x1) * pixelBytes);
    }
    if (!frames.connected) return nullptr;
    const int frame = std::clamp(static_cast<int>(std::floor(time)), frames.first, frames.last);
    const ImageKey key{frames.revision, frame,     depth,        effect_->scale, frames.premultiplied,
                       frames.x1,       frames.y1, frames.width, frames.height,  frames.pixelAspect};
    std::lock_guard lock(keptMutex_);
    auto found = kept_.find(key);
    if (found == kept_.end()) {
        // Within a cache's size, the oldest out first.
        constexpr size_t kKeptBytes = size_t{1} << 30;
        KeptImage made = makeImage(frame, depth);
        while (!made_.empty() && keptBytes_ + made.bytes->size() > kKeptBytes) {
            keptBytes_ -= kept_.at(made_.front()).bytes->size();
            kept_.erase(made_.front());
            made_.pop_front();
        }
        keptBytes_ += made.bytes->size();
        made_.push_back(key);
        found = kept_.emplace(key, std::move(made)).first;
    }
    const KeptImage& k = found->second;
    static std::atomic<int64_t> fetches{0};
    const std::string identifier =
        frames.identifiers == Identifiers::Fresh ? "fetch " + std::to_string(++fetches) : k.identifier;
    return new TestImage(*this, effect_->scale, k.bytes, k.bounds, k.rowBytes, identifier);
}

// ---- The host ----

class TestHostDescriptor : public IE::Host {
  public:
    TestHostDescriptor() {
        _properties.setStringProperty(kOfxPropName, "org.vorlen.OfxTestHost");
        _properties.setStringProperty(kOfxPropLabel, "Vorlen's OpenFX test host");
        _properties.setStringProperty(kOfxImageEffectPropSupportedComponents, kOfxImageComponentRGBA, 0);
        _properties.setStringProperty(kOfxImageEffectPropSupportedPixelDepths, kOfxBitDepthByte, 0);
        _properties.setStringProperty(kOfxImageEffectPropSupportedPixelDepths, kOfxBitDepthShort, 1);
        _properties.setStringProperty(kOfxImageEffectPropSupportedPixelDepths, kOfxBitDepthFloat, 2);
        _properties.setStringProperty(kOfxImageEffectPropSupportedContexts, kOfxImageEffectContextGeneral, 0);
        _properties.setStringProperty(kOfxImageEffectPropSupportedContexts, kOfxImageEffectContextFilter, 1);
        // These flags tell plug-ins that such parameters may be keyed, which CustomParam,
        // ChoiceParam and BooleanParam implement. They should change together.
        _properties.setIntProperty(kOfxParamHostPropSupportsCustomAnimation, 1);
        _properties.setIntProperty(kOfxParamHostPropSupportsChoiceAnimation, 1);
        _properties.setIntProperty(kOfxParamHostPropSupportsBooleanAnimation, 1);
        _properties.setIntProperty(kOfxParamHostPropMaxPages, 8);
    }
    IE::Instance* newInstance(void*, IE::ImageEffectPlugin* plugin, IE::Descriptor& desc,
                              const std::string& context) override {
        // Every instance this host makes is a TestInstance, which is what allows OfxTestEffect to
        // use static_cast.
        return new TestInstance(plugin, desc, context);
    }
    IE::Descriptor* makeDescriptor(IE::ImageEffectPlugin* plugin) override {
        return new IE::Descriptor(plugin);
    }
    IE::Descriptor* makeDescriptor(const IE::Descriptor& root, IE::ImageEffectPlugin* plugin) override {
        return new IE::Descriptor(root, plugin);
    }
    IE::Descriptor* makeDescriptor(const std::string& bundlePath, IE::ImageEffectPlugin* plugin) override {
        return new IE::Descriptor(bundlePath, plugin);
    }
    // Messages sent to the host rather than to an instance go to stderr, as there is no message
    // list to collect them in.
    OfxStatus vmessage(const char*, const char*, const char* format, va_list args) override {
        std::vfprintf(stderr, format, args);
        std::fputc('\n', stderr);
        return kOfxStatOK;
    }
    OfxStatus setPersistentMessage(const char* type, const char* id, const char* format,
                                   va_list args) override {
        return vmessage(type, id, format, args);
    }
    OfxStatus clearPersistentMessage() override { return kOfxStatOK; }
};

template <typename T>
T& param(IE::Instance& instance, const std::string& name) {
    auto* p = dynamic_cast<T*>(instance.getParam(name));
    // A missing name and a parameter of another type both leave p null, so a misspelt name or
    // wrong setter fails at once.
    if (!p) throw std::runtime_error("no parameter " + name + " of that type");
    return *p;
}

}  // namespace

// The host is declared before the cache because the cache is built with its address.
struct OfxTestHost::State {
    TestHostDescriptor host;
    IE::PluginCache effects{&host};
    std::string folder;
};

// HostSupport's plug-in cache is one per process and keeps the API handler it was first given, so
// the host it scanned with lives as long as the process: every test suite shares it.
OfxTestHost::OfxTestHost(const std::string& bundleFolder) {
    // The lambda runs once, for the first OfxTestHost in the process, and the state it allocates
    // is deliberately not deleted. Later hosts skip the scan and get the same pointer.
    static State* const shared = [&] {
        auto* state = new State;
        state->folder = bundleFolder;
        OFX::Host::PluginCache* cache = OFX::Host::PluginCache::getPluginCache();
        cache->setCacheVersion("vorlenOfxTestV1");
        // The image-effect handler has to be registered before the scan, which uses the registered
        // handlers to recognise plug-ins.
        state->effects.registerInCache(*cache);
        cache->addFileToPath(bundleFolder, false);
        cache->scanPluginFiles();
        return state;
    }();
    // The scan is not repeated, so bundles in a second folder would not be found. Asking for one
    // throws here rather than failing later at the lookup.
    if (shared->folder != bundleFolder)
        throw std::runtime_error("one process scans one folder of bundles: " + shared->folder);
    state_ = shared;
}

// The state is shared by all hosts in the process, so destroying one host leaves it in place.
OfxTestHost::~OfxTestHost() = default;

IE::ImageEffectPlugin* OfxTestHost::plugin(const std::string& identifier) {
    return state_->effects.getPluginById(identifier);
}

std::unique_ptr<OfxTestEffect> OfxTestHost::instantiate(IE::ImageEffectPlugin& plugin,
                                                        const std::string& context) {
    IE::Instance* instance = plugin.createInstance(context, nullptr);
    if (!instance) throw std::runtime_error("the plug-in made no instance in " + context);
    // The plug-in must set up its instance before any other action reaches it. Only after that
    // does an OfxTestEffect take ownership.
    if (instance->createInstanceAction() != kOfxStatOK)
        throw std::runtime_error("the create-instance action failed");
    return std::make_unique<OfxTestEffect>(instance);
}

OfxTestEffect::OfxTestEffect(IE::Instance* instance) : instance_(instance) {}

OfxTestEffect::~OfxTestEffect() {
    // The plug-in gets its destroy action while the parameters and clips still exist, and the
    // instance is deleted afterwards.
    instance_->destroyInstanceAction();
    delete instance_;
}

// Returns the clip's own record, so changes apply to the next image fetched. Change it between
// renders, since render threads read it without a lock.
ClipFrames& OfxTestEffect::clip(const std::string& name) {
    auto* c = dynamic_cast<TestClip*>(instance_->getClip(name));
    if (!c) throw std::runtime_error("no clip " + name);
    return c->frames;
}

void OfxTestEffect::setFrameRate(double fps) { static_cast<TestInstance*>(instance_)->fps = fps; }

void OfxTestEffect::setDouble(const std::string& n, double v) { param<DoubleParam>(*instance_, n).set(v); }
void OfxTestEffect::setDoubleKey(const std::string& n, double f, double v) {
    param<DoubleParam>(*instance_, n).set(f, v);
}
void OfxTestEffect::setSmooth(const std::string& n, bool smooth) {
    param<DoubleParam>(*instance_, n).smooth = smooth;
}
void OfxTestEffect::setChoice(const std::string& n, int option) {
    param<ChoiceParam>(*instance_, n).set(option);
}
void OfxTestEffect::setBoolean(const std::string& n, bool v) { param<BooleanParam>(*instance_, n).set(v); }
void OfxTestEffect::setCustom(const std::string& n, const std::string& t) {
    param<CustomParam>(*instance_, n).set(t.c_str());
}
void OfxTestEffect::setCustomKey(const std::string& n, double f, const std::string& t) {
    param<CustomParam>(*instance_, n).set(f, t.c_str());
}
// Between two keys this calls the plug-in's interpolation callback, and throws if there is none or
// it fails.
std::string OfxTestEffect::customAt(const std::string& n, double f) {
    return param<CustomParam>(*instance_, n).at(f);
}
double OfxTestEffect::doubleAt(const std::string& n, double f) {
    return param<DoubleParam>(*instance_, n).at(f);
}
int OfxTestEffect::choiceAt(const std::string& n) { return held(param<ChoiceParam>(*instance_, n).v, 0); }

// Imitates a user edit at time 0 and full scale. The change is bracketed by begin and end actions,
// the end is sent whatever the change returned, and the result is the status of the change itself.
int OfxTestEffect::userChanged(const std::string& name) {
    instance_->beginInstanceChangedAction(kOfxChangeUserEdited);
    const int status = instance_->paramInstanceChangedAction(name, kOfxChangeUserEdited, 0, {1, 1});
    instance_->endInstanceChangedAction(kOfxChangeUserEdited);
    return status;
}

namespace {

OfxRender renderOne(TestInstance& effect, double frame, const std::array<int, 4>& w) {
    OutputPixels out;
    out.bounds = {w[0], w[1], w[2], w[3]};
    const size_t pixelBytes = 4 * static_cast<size_t>(bytesPerChannel(effect.depth));
    // Filled with a marker, so pixels the plug-in leaves alone show.
    const auto start = std::chrono::steady_clock::now();
    out.bytes.assign(static_cast<size_t>(w[2] - w[0]) * (w[3] - w[1]) * pixelBytes, 0xA5);
    gHostImageNanoseconds += (std::chrono::steady_clock::now() - start).count();
    threadOutput = &out;
    OfxRender r;
    r.depth = effect.depth;
    r.x1 = w[0], r.y1 = w[1], r.x2 = w[2], r.y2 = w[3];
    const OfxPointD renderScale{effect.scale, effect.scale};
    const OfxRectI roi{w[0], w[1], w[2], w[3]};
    effect.beginRenderAction(frame, frame, 1, false, renderScale, false, false, false);
    r.status = effect.renderAction(frame, kOfxImageFieldNone, roi, renderScale, false, false, false);
    effect.endRenderAction(frame, frame, 1, false, renderScale, false, false, false);
    threadOutput = nullptr;
    r.bytes = std::move(out.bytes);
    return r;
}

// The whole frame at the effect's scale.
std::array<int, 4> wholeFrame(TestInstance& effect) {
    const ClipFrames& source = effect.sourceClip()->frames;
    const PF_RationalScale ds = rational(effect.scale);
    const int x1 = static_cast<int>(std::lround(source.x1 * effect.scale));
    const int y1 = static_cast<int>(std::lround(source.y1 * effect.scale));
    return {x1, y1, x1 + host::downsampledSize(source.width, ds),
            y1 + host::downsampledSize(source.height, ds)};
}

}  // namespace

OfxRender OfxTestEffect::render(double frame, int depth, double scale,
                                std::optional<std::array<int, 4>> window) {
    auto& effect = static_cast<TestInstance&>(*instance_);
    // Depth and scale go in before getClipPreferences, because the clips report their bit depth
    // from the effect.
    effect.depth = depth;
    effect.scale = scale;
    effect.messages.clear();
    effect.getClipPreferences();
    // The window is in pixels at the render scale. The whole frame is worked out even when a
    // window is given, so the source clip is needed in both cases.
    OfxRender r = renderOne(effect, frame, window.value_or(wholeFrame(effect)));
    r.messages = effect.messages;
    return r;
}

std::vector<OfxRender> OfxTestEffect::renderAtOnce(const std::vector<double>& frames, int depth) {
    auto& effect = static_cast<TestInstance&>(*instance_);
    effect.depth = depth;
    effect.scale = 1;
    effect.messages.clear();
    // Done once, before any thread starts, so the threads share settled preferences.
    effect.getClipPreferences();
    // Sized in advance so that each thread writes its own element and the vector does not
    // reallocate under them. Results keep the order of frames, whichever thread ends first.
    std::vector<OfxRender> out(frames.size());
    std::vector<std::thread> threads;
    // The index is captured by value because the loop variable moves on while the thread runs.
    for (size_t i = 0; i < frames.size(); ++i)
        threads.emplace_back([&, i] { out[i] = renderOne(effect, frames[i], wholeFrame(effect)); });
    // The threads refer to locals of this function, so all must finish before it returns. Their
    // messages gather in the effect's shared list and are not copied into the results.
    for (std::thread& t : threads) t.join();
    return out;
}

double hostImageMilliseconds() { return static_cast<double>(gHostImageNanoseconds.load()) / 1e6; }
int64_t inputImagesMade() { return gInputImagesMade.load(); }

}  // namespace vorlen::ofxtest
