// How the plug-in's two OpenFX entries leave its binary: everything else stays hidden.
#pragma once

#if defined(_WIN32)
#define VORLEN_OFX_EXPORT __declspec(dllexport)
#else
#define VORLEN_OFX_EXPORT __attribute__((visibility("default")))
#endif
