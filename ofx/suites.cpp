#include "suites.h"

#include <cstdio>

namespace vorlen::ofx {

const OfxPropertySuiteV1* gProps = nullptr;
const OfxParameterSuiteV1* gParams = nullptr;
const OfxImageEffectSuiteV1* gEffects = nullptr;
const OfxMessageSuiteV1* gMessages = nullptr;

namespace {
OfxHost* gHost = nullptr;

template <typename Suite>
const Suite* fetch(const char* name) {
    return static_cast<const Suite*>(gHost->fetchSuite(gHost->host, name, 1));
}
}  // namespace

void setHost(OfxHost* host) { gHost = host; }

bool fetchSuites() {
    if (!gHost) return false;
    gProps = fetch<OfxPropertySuiteV1>(kOfxPropertySuite);
    gParams = fetch<OfxParameterSuiteV1>(kOfxParameterSuite);
    gEffects = fetch<OfxImageEffectSuiteV1>(kOfxImageEffectSuite);
    gMessages = fetch<OfxMessageSuiteV1>(kOfxMessageSuite);
    return gProps && gParams && gEffects;
}

void check(OfxStatus status, const char* what) {
    if (status != kOfxStatOK && status != kOfxStatReplyDefault)
        throw Failure(std::string(what) + " failed (OpenFX status " + std::to_string(status) + ")");
}

hostkit::LogSink messagesOn(void* handle) {
    return [handle](const std::string& text) {
        const std::string line = "vorlen: error: " + text;
        if (gMessages && gMessages->message)
            gMessages->message(handle, kOfxMessageError, nullptr, "%s", line.c_str());
        else
            std::fprintf(stderr, "%s\n", line.c_str());
    };
}

OfxPropertySetHandle effectProps(OfxImageEffectHandle effect) {
    OfxPropertySetHandle props = nullptr;
    check(gEffects->getPropertySet(effect, &props), "getPropertySet");
    return props;
}

}  // namespace vorlen::ofx
