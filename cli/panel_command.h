// `vorlen panel`: draws one custom control of the effect panel ("Color Gradient", "Scale over
// Life" or "Opacity over Life"), optionally after a scripted sequence of clicks and drags, and
// prints the resulting record.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vorlen::cli {

struct PanelCommandOptions {
    std::optional<std::string> scene;  // a scene file whose values the control starts from
    std::string param;                 // name or id: 40, 48, 52
    std::string output;                // .png (any format writeImage knows)
    // In command-line order: "click:X,Y[,ctrl][,double]" or "drag:X,Y", X,Y in control pixels
    // from its top-left corner. A drag continues the click before it.
    std::vector<std::string> events;
    // What the colour picker answers, in order: "R,G,B" (0..1) or "cancel"; none left cancels.
    std::vector<std::string> picks;
    double zoom = 4.0;
    double frame = 0;
    std::string modulePath;
};

int runPanel(const PanelCommandOptions& options);

}  // namespace vorlen::cli
