// The host's suites the plug-in calls, fetched once when the host loads it, and how an action
// ends when one of its calls fails: with the host's error status and one message.
#pragma once

#include <ofxCore.h>
#include <ofxImageEffect.h>
#include <ofxMessage.h>
#include <ofxParam.h>
#include <ofxProperty.h>

#include <stdexcept>
#include <string>

#include "hostkit/effect.h"

namespace vorlen::ofx {

extern const OfxPropertySuiteV1* gProps;
extern const OfxParameterSuiteV1* gParams;
extern const OfxImageEffectSuiteV1* gEffects;
extern const OfxMessageSuiteV1* gMessages;  // optional: without it messages go to stderr

// The host hands itself over before loading the plug-in.
void setHost(OfxHost* host);
// Fetches the suites; false when a required one is missing.
bool fetchSuites();

// A failure that ends an action with the host's error status and one message.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws a Failure naming `what` unless the status is OK or "reply default".
void check(OfxStatus status, const char* what);

// Where the plug-in's lines go (hostkit::reportLine cleans them on the way): "vorlen: error: LINE"
// through the host's messages on `handle` (an effect instance, or null for the plug-in), or on
// stderr when the host has no message suite.
hostkit::LogSink messagesOn(void* handle);

OfxPropertySetHandle effectProps(OfxImageEffectHandle effect);

}  // namespace vorlen::ofx
