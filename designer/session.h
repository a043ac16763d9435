// A design session: one loaded module, the scene being designed (its composition, layers and
// effect values), the effect panel for the custom controls, and the folders the session may
// write to. Every call takes the session's lock, so the HTTP threads share one host safely;
// previews that a newer request has overtaken are dropped before they render.
//
//   Session s({.modulePath = m, .input = "examples/ramp_scene.json", .root = "."});
//   s.setValue("Birth Rate", 400);                         // InputError with the command's text
//   std::optional<Frame> f = s.preview({.frame = 12, .downsample = 2});
//   s.setAudioFile("beat.wav", bytes);                      // the drives follow its level
//   s.setAudio({{"drive", {{"Birth Rate", {0, 4000}}}}, {"band", "low"}});
//   s.saveScene("looks/fire.json");                         // under root, temporary + rename
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/panel.h"
#include "host/reference_host.h"
#include "scene/param_catalog.h"
#include "scene/presets.h"
#include "scene/scene.h"

namespace vorlen::designer {

struct SessionOptions {
    std::string modulePath;
    std::string input;     // a scene file, an image or a sequence pattern; empty: the demo scene
    std::string root;      // saves and renders go under this folder
    std::string private_;  // the session's own folder (uploads, encoded frames); made when empty
    uint64_t uploadLimit = 64ull << 20;
};

struct PreviewRequest {
    int frame = 0;  // as the scene numbers frames (a sequence's own numbers)
    int downsample = 1;
    bool jpeg = false;
};

struct Frame {
    std::string bytes;  // the encoded image
    int width = 0, height = 0;
    double renderMs = 0;  // the module's render alone
    double totalMs = 0;   // render and encoding
};

class Session {
  public:
    explicit Session(const SessionOptions& options);
    ~Session();

    nlohmann::json info();
    nlohmann::json params();  // every parameter with its value, unit and control
    nlohmann::json values();  // id -> value, as a scene file writes it
    // Sets a parameter by any name a scene file takes (or its id); returns the stored value.
    nlohmann::json setValue(const std::string& key, const nlohmann::json& value);
    nlohmann::json resetValue(int32_t id);
    void applySettings(const std::vector<scene::ParamSetting>& settings);  // a preset: defaults, then these

    // Null when a newer preview request arrived while this one waited: it is dropped, not rendered.
    // Throws InputError when the module fails the frame.
    std::optional<Frame> preview(const PreviewRequest& request);

    std::string panelImage(int32_t id, int frame);  // PNG of the control as the module draws it
    // kind: "click" or "drag"; x, y in control pixels at the picture's zoom. Returns the value.
    nlohmann::json panelEvent(int32_t id, const std::string& kind, double x, double y, int clicks, bool ctrl,
                              int frame);
    double panelZoom() const { return 2.0; }

    // Stores an uploaded image in the private folder and adds it as a layer; returns its name.
    std::string addUpload(const std::string& fileName, const std::string& bytes);
    // The same image as the particles' sprite: the layer "Sprite" (a new one replaces it) becomes
    // the "Custom Layer", and "Shape" becomes "Layer". Returns the layer's name.
    std::string addSprite(const std::string& fileName, const std::string& bytes);

    // The sound the drives follow (scene/audio_drive.h) and its level per composition frame:
    // { "file": name or null, "drive": {"Birth Rate": [MIN, MAX]}, "band", "attack", "release",
    //   "levels": [0..1 for each frame] }.
    nlohmann::json audio();
    // Stores an uploaded sound (a WAV, or a video with an audio track) as the one the drives
    // follow, its drives and smoothing kept; refused with InputError when it has no audio.
    nlohmann::json setAudioFile(const std::string& fileName, const std::string& bytes);
    // The drives, band, attack and release, as a scene file's "audio" writes them but without
    // "file" (a sound is only uploaded); "drive" may be empty. Checked as a scene file is.
    nlohmann::json setAudio(const nlohmann::json& settings);
    nlohmann::json removeAudio();

    // Adds the built-in source a scene file's layer would describe ({ "kind": "disc", "diameter": 200 },
    // checked as a scene file is, sizes defaulting to the composition's) as a layer, or redraws the
    // session's layer of that kind; returns its name.
    std::string setBuiltinSource(const nlohmann::json& source);

    std::string saveScene(const std::string& name);  // returns the path written

    // The effect values (layer choices left out) as the user's own preset; returns the file.
    std::string savePreset(const std::string& name, const std::string& category,
                           const std::string& description, bool replace);
    // A small frame of the session's scene with the preset's look, rendered by the module once and
    // kept. A host of its own renders it, so thumbnails never hold up the preview.
    std::string presetThumbnail(const scene::Preset& preset);
    std::string sceneText(const std::string& sceneFolder);  // the scene file, layer paths from that folder
    scene::Scene sceneSnapshot();  // the scene with every value set so far, for a render job

    const std::string& root() const { return root_; }
    int rootFd() const { return rootFd_; }  // the root folder's handle, open for the session's life
    const std::string& privateFolder() const { return private_; }
    uint64_t uploadLimit() const { return options_.uploadLimit; }
    const std::string& modulePath() const { return options_.modulePath; }

  private:
    nlohmann::json valueLocked(const scene::ParamInfo& p);
    void reloadLocked();
    void applyDrivesLocked();
    bool drivenLocked(int32_t id) const;
    nlohmann::json audioLocked() const;
    std::string storeUploadLocked(const std::string& fileName, const std::string& bytes,
                                  const std::string& kind);
    void replaceAudioLocked(const std::optional<scene::SceneAudio>& audio, std::vector<double> envelope);
    void setDefaultLocked(const scene::ParamInfo& p);
    std::vector<scene::ParamSetting> settingsLocked() const;
    const scene::ParamInfo& paramLocked(int32_t id) const;
    std::string paramKey(const scene::ParamInfo& p) const;

    SessionOptions options_;
    std::string root_, private_;
    int rootFd_ = -1;
    bool ownsPrivate_ = false;
    std::mutex lock_;
    std::atomic<uint64_t> latestPreview_{0};
    host::HostPtr host_;
    std::unique_ptr<host::Panel> panel_;
    std::vector<scene::ParamInfo> catalog_;
    std::map<int32_t, std::vector<uint8_t>> arbDefaults_;
    scene::Scene scene_;
    std::optional<nlohmann::ordered_json> sceneFile_;  // the scene file as read, kept for saving
    std::string sceneFolder_;                          // its folder: relative layer paths start there
    std::map<int32_t, nlohmann::json> values_;         // what the user set, as scene files write it
    int uploads_ = 0;
    std::vector<double> envelope_;
    std::string audioName_;  // an uploaded sound's name as the user gave it  // the scene's audio level per
                             // frame, measured once per sound and smoothing
    std::mutex thumbnailLock_;
    std::map<std::string, std::string> thumbnails_;
    int encodes_ = 0;
};

}  // namespace vorlen::designer
