// The vorlen subcommands, each a function main() calls after parsing the arguments.
// Each returns the exit code; bad input throws InputError (main prints it, exits 1).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vorlen::cli {

int runInfo(const std::string& modulePath);
int runParams(const std::string& modulePath, bool asJson);

struct RenderOptions {
    std::string input;  // an image, a sequence pattern, a video file or a scene file (.json)
    std::optional<std::string> output;
    std::optional<std::string> frames;
    std::optional<int> depth;
    std::optional<int> downsample;
    std::optional<double> fps;          // image and sequence inputs
    std::optional<double> duration;     // still-image inputs, seconds
    std::optional<std::string> preset;  // a preset's values, after the scene's and before --set
    std::vector<std::string> sets;      // "NAME=VALUE"
    std::optional<std::string> particles;
    std::optional<std::string> drawList;
    std::optional<std::string> chunk;       // "INDEX/COUNT": one task's share of the frames
    bool skipExisting = false;              // leave frames whose outputs are already on disk
    std::optional<int64_t> frameCacheMb;    // layer frames kept decoded, in MiB
    std::optional<int> crf;                 // a video output's quality (.mp4, .webm)
    bool particlesOnly = false;             // .mp4: the particles over black, not over the input
    std::optional<std::string> audio;       // a sound whose loudness drives parameters
    std::vector<std::string> drives;        // "NAME=MIN:MAX"
    std::optional<std::string> band;        // full, low, mid, high
    std::optional<double> attack, release;  // seconds
    int jobs = 1;
    std::optional<int> threads;  // threads for one frame; default: the cores divided among the jobs
    bool jobsChosen = false;     // -j given: refused when its frames do not fit in memory (else fewer run)
    bool quiet = false;
    std::string modulePath;
};
int runRender(const RenderOptions& options);

struct DemoOptions {
    std::string outputDir = "out/demo";
    int jobs = 1;
    bool jobsChosen = false;
    bool quiet = false;
    std::string modulePath;
};
int runDemo(const DemoOptions& options);

struct PresetsOptions {
    std::vector<std::string> names;  // one: show (or save as) it; for --gallery: the cells
    bool json = false;
    std::optional<std::string> gallery;  // contact sheet of the presets (.png, .jpg)
    int columns = 6;
    int cellWidth = 320;
    std::optional<std::string> save;  // a scene file whose effect values become a user preset
    std::optional<std::string> category;
    std::optional<std::string> description;
    bool force = false;
    bool quiet = false;
    std::string modulePath;
};
int runPresets(const PresetsOptions& options);

}  // namespace vorlen::cli
