// vorlen presets: lists the named looks, prints one's values, saves a scene's effect values as
// a user's own preset, and renders the gallery (one labelled cell per preset).
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>

#include "commands.h"
#include "scene/atomic_output.h"
#include "scene/demo_scene.h"
#include "scene/image_io.h"
#include "scene/output_paths.h"
#include "scene/param_catalog.h"
#include "scene/presets.h"
#include "scene/render_session.h"
#include "scene_names.h"

namespace vorlen::cli {
namespace {

using nlohmann::json;

void printList(const std::vector<Preset>& presets) {
    // The widths start at the lengths of the headings "name" and "category", so short entries
    // cannot make a column narrower than its title.
    size_t nameWidth = 4, categoryWidth = 8;
    for (const Preset& p : presets) {
        nameWidth = std::max(nameWidth, p.name.size());
        categoryWidth = std::max(categoryWidth, p.category.size());
    }
    std::printf("%-*s  %-*s  %s\n", static_cast<int>(nameWidth), "name", static_cast<int>(categoryWidth),
                "category", "description");
    for (const Preset& p : presets)
        std::printf("%-*s  %-*s  %s%s\n", static_cast<int>(nameWidth), p.name.c_str(),
                    static_cast<int>(categoryWidth), p.category.c_str(), p.description.c_str(),
                    p.user ? " (yours)" : "");
    std::printf("\n%zu presets. Yours are read from %s\n", presets.size(),
                userPresetFolder().string().c_str());
}

// presetJson is the form savePreset writes to disk; the two extra keys describe where the preset
// came from and belong to the listing only.
json listedJson(const Preset& preset) {
    json entry = presetJson(preset);
    entry["user"] = preset.user;
    entry["source"] = preset.source;
    return entry;
}

// Refuses a bad or taken name first, then loads the scene, collects its effect values under the
// module's own parameter keys, checks the resulting text and only then touches the preset folder.
// A failure in any check therefore leaves an existing preset as it was.
int savePreset(const PresetsOptions& options) {
    if (options.names.size() != 1)
        throw InputError("--save takes one preset name: vorlen presets NAME --save SCENE.json");
    const std::string name = options.names.front();
    // The name becomes a file name below, so its form is checked before the path is built.
    if (!isValidPresetName(name))
        throw InputError("the preset name '" + name +
                         "' must be 1 to 40 of a-z, 0-9 and '-', starting with a letter");
    const std::vector<Preset> presets = loadPresets();
    // Only shipped presets block the name here. One of the user's own with the same name passes
    // and is caught by the file test below, where --force can allow it.
    for (const Preset& p : presets)
        if (p.name == name && !p.user)
            throw InputError("'" + name + "' is a shipped preset; choose another name");
    const std::filesystem::path file = userPresetFolder() / (name + ".json");
    std::error_code ec;
    if (std::filesystem::exists(file, ec) && !options.force)
        throw InputError(file.string() + " already exists (--force replaces it)");

    // The scene is loaded as a render would load it, so every value is checked by the module's
    // own parameter table before it is saved.
    const Scene scene = loadScene(*options.save);
    // Replacing the preset that is being read (--force) would leave no original to go back to.
    checkOutputsSpareInputs({{"the preset", {file.string()}}}, sceneInputFiles(scene));
    host::HostPtr host = openModule(options.modulePath);
    loadSceneIntoHost(*host, scene);
    const std::vector<ParamInfo> catalog = paramCatalog(*host);

    Preset preset;
    preset.name = name;
    preset.category = options.category.value_or("My presets");
    // Saving looks/fire.json without --description gives "Saved from fire.json".
    preset.description = options.description.value_or(
        "Saved from " + std::filesystem::path(*options.save).filename().string());
    // Maps a parameter id to its index in preset.params. It is keyed by id and not by the scene's
    // key text, so two spellings that resolve to one parameter share a slot. Settings for A, B, A
    // end as two entries, with the third value stored at index 0.
    std::map<int32_t, size_t> slot;  // a later value for a parameter replaces the earlier
    size_t leftOut = 0;
    for (const ParamSetting& setting : scene.params) {
        const ParamInfo& param = resolveParamKey(catalog, setting.key);
        if (param.definition && param.definition->def.param_type == PF_Param_LAYER) {
            ++leftOut;  // a preset sets the look, never which layers it uses
            continue;
        }
        // emplace leaves an existing entry alone and returns fresh as false. The size passed in is
        // the index the push_back below will fill, so this has to run before it.
        const auto [it, fresh] = slot.emplace(param.id, preset.params.size());
        ParamSetting saved{paramKey(catalog, param), setting.value, "preset " + name};
        if (fresh)
            preset.params.push_back(std::move(saved));
        else
            preset.params[it->second] = std::move(saved);
    }
    // Tested after the loop because a scene may hold nothing but layer choices, which were all
    // skipped.
    if (preset.params.empty()) throw InputError(*options.save + " sets no effect values to save");
    // Read back as a preset would be, so a saved file always loads.
    const std::string text = presetJson(preset).dump(2) + "\n";
    // The result is dropped on purpose: the call serves as a check, and it has to come before the
    // folder is made and the file written.
    readPresetText(text, file.string(), true);
    // A folder that already exists is not an error here; ec is set only when the folder cannot be
    // made.
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) throw InputError("cannot make " + file.parent_path().string() + ": " + ec.message());
    writeAtomically(file.string(), [&](const std::string& temp) { writeBytes(temp, text); });
    if (!options.quiet) {
        std::printf("saved preset '%s' (%zu values) to %s\n", name.c_str(), preset.params.size(),
                    file.string().c_str());
        if (leftOut)
            std::printf("left out %zu layer choice%s: a preset sets the look only\n", leftOut,
                        leftOut == 1 ? "" : "s");
    }
    return 0;
}

// ---- The gallery ----

// One preset on the stage at its established frame, full size (a downsampled render would move
// the turbulence and thin the particles).
Image renderOnStage(const std::string& modulePath, const Preset& preset) {
    // Each preset gets a newly opened host, so values set by the preset before it cannot carry
    // over into this picture.
    host::HostPtr host = openModule(modulePath);
    loadSceneIntoHost(*host, presetStage(preset.params));
    host::RenderRequest request;
    request.frame = kPresetStageFrame;
    host::RenderResult result = host::render(*host, request);
    if (result.err != PF_Err_NONE)
        throw InputError("the module failed rendering preset '" + preset.name + "' (error " +
                         std::to_string(result.err) + ")");
    // A member of a local is not moved implicitly on return; without std::move the pixels would be
    // copied.
    return std::move(result.image);
}

// Straight RGBA floats to cairo's premultiplied 8-bit ARGB and back.
cairo_surface_t* toSurface(const Image& image) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height);
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    // Cairo chooses the row length in bytes and may pad it, so rows are found by stride and not by
    // width times 4.
    const int stride = cairo_image_surface_get_stride(surface);
    // Clamps before scaling, so 1.2 gives 255 and cannot spill into the neighbouring channel's
    // bits. lround rounds halves away from zero: 0.5 gives 127.5 and so 128.
    const auto level = [](float v) {
        return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255));
    };
    for (int y = 0; y < image.height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < image.width; ++x) {
            const host::Rgba p = image.at(x, y);  // opaque: the sheet is drawn over its background
            // ARGB32 is one native-endian 32-bit word with alpha in the top byte. At alpha 255
            // premultiplied and straight colours are equal, so no multiplication is needed: (1,
            // 0.5, 0) becomes 0xffff8000.
            row[x] = 0xff000000u | level(p.r) << 16 | level(p.g) << 8 | level(p.b);
        }
    }
    // Cairo must be told that the pixels were changed behind its back before it draws on the
    // surface again.
    cairo_surface_mark_dirty(surface);
    // The caller owns the surface and must release it with cairo_surface_destroy, as withLabels
    // does.
    return surface;
}

Image fromSurface(cairo_surface_t* surface) {
    // Completes any pending drawing before the pixels are read directly.
    cairo_surface_flush(surface);
    const int width = cairo_image_surface_get_width(surface),
              height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    Image image = host::makeImage(width, height);
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < width; ++x)
            image.at(x, y) = {((row[x] >> 16) & 255) / 255.0f, ((row[x] >> 8) & 255) / 255.0f,
                              (row[x] & 255) / 255.0f, 1.0f};
    }
    return image;
}

// Writes each cell's name (and category) in the strip below it.
Image withLabels(const Image& sheet, const std::vector<std::string>& names,
                 const std::vector<std::string>& notes, int columns, int cellWidth, int cellHeight, int gap,
                 int labelHeight) {
    cairo_surface_t* surface = toSurface(sheet);
    cairo_t* cr = cairo_create(surface);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    // names and notes are parallel lists: notes[i] is read without a length check, so both need an
    // entry for each cell.
    for (size_t i = 0; i < names.size(); ++i) {
        const int col = static_cast<int>(i) % columns, row = static_cast<int>(i) / columns;
        // Repeats the cell arithmetic of renderGallery, so the two must change together. With
        // cells 320 wide and a gap of 6, column 1 starts at 6 + 326 = 332, and the 4 pixel inset
        // puts its text at 336.
        const double left = gap + col * (cellWidth + gap) + 4;
        const double top = gap + row * (cellHeight + labelHeight + gap) + cellHeight;
        cairo_set_font_size(cr, labelHeight * 0.5);
        cairo_set_source_rgb(cr, 0.95, 0.95, 0.95);
        cairo_move_to(cr, left, top + labelHeight * 0.62);
        cairo_show_text(cr, names[i].c_str());
        cairo_text_extents_t extents;
        // Measured while the name's font size is still set; x_advance then places the smaller
        // category text just after the name, on the same baseline.
        cairo_text_extents(cr, names[i].c_str(), &extents);
        cairo_set_font_size(cr, labelHeight * 0.36);
        cairo_set_source_rgb(cr, 0.6, 0.62, 0.68);
        cairo_move_to(cr, left + extents.x_advance + labelHeight * 0.3, top + labelHeight * 0.62);
        cairo_show_text(cr, notes[i].c_str());
    }
    cairo_destroy(cr);
    Image out = fromSurface(surface);
    cairo_surface_destroy(surface);
    return out;
}

int renderGallery(const PresetsOptions& options) {
    std::vector<Preset> presets = loadPresets();
    // Cells follow the order in which the names were given, and a name given twice gets two cells.
    if (!options.names.empty()) {
        std::vector<Preset> chosen;
        for (const std::string& name : options.names) chosen.push_back(findPreset(presets, name));
        presets = std::move(chosen);
    }
    if (options.columns < 1 || options.columns > 64) throw InputError("--columns must be from 1 to 64");
    if (options.cellWidth < 32 || options.cellWidth > 1920)
        throw InputError("--cell must be from 32 to 1920 pixels");
    checkWritableFormat(*options.gallery);
    // Fewer presets than columns narrow the sheet: 3 presets at the default 6 columns give a sheet
    // 3 cells wide, with no blank space on the right.
    const int columns = std::min<int>(options.columns, static_cast<int>(presets.size()));
    // The label strip grows with the cell but stays tall enough for text: a 320 pixel cell gives
    // 22, and a 32 pixel cell would give 2 and is raised to 14.
    const int gap = 6, labelHeight = std::max(14, options.cellWidth / 14);
    std::vector<Image> cells;
    std::vector<std::string> names, notes;
    int cellHeight = 0;
    for (size_t i = 0; i < presets.size(); ++i) {
        // The carriage return rewrites one line, and padding the name to 24 characters wipes what
        // a longer name left there. Progress goes to stderr, which keeps stdout for the result.
        if (!options.quiet)
            std::fprintf(stderr, "\rrendering %zu/%zu %-24s", i + 1, presets.size(), presets[i].name.c_str());
        const Image frame = renderOnStage(options.modulePath, presets[i]);
        // Keeps the frame's proportions: 1920 by 1080 at width 320 gives 1080 * 320 / 1920 = 180.
        // The value from the last frame lays out the whole sheet, so the layout relies on the
        // frames sharing one size.
        cellHeight = std::max(1, frame.height * options.cellWidth / std::max(1, frame.width));
        // Transparency has to be resolved here, because toSurface later ignores alpha.
        cells.push_back(
            resizeImage(overBackground(frame, {0.05f, 0.05f, 0.07f, 1.0f}), options.cellWidth, cellHeight));
        names.push_back(presets[i].name);
        notes.push_back(presets[i].category);
    }
    if (!options.quiet) std::fprintf(stderr, "\n");
    // Division rounded up, so a partly filled last row counts: 7 cells in 3 columns give (7 + 2) /
    // 3 = 3 rows.
    const int rows = (static_cast<int>(cells.size()) + columns - 1) / columns;
    // There is a gap on both sides of every cell, hence one more gap than cells in each direction:
    // 6 columns of 320 need 1920 + 7 * 6 = 1962 pixels.
    Image sheet =
        host::makeImage(columns * options.cellWidth + (columns + 1) * gap,
                        rows * (cellHeight + labelHeight) + (rows + 1) * gap, {0.0f, 0.0f, 0.0f, 1.0f});
    for (size_t i = 0; i < cells.size(); ++i) {
        const int col = static_cast<int>(i) % columns, row = static_cast<int>(i) / columns;
        paste(sheet, cells[i], gap + col * (options.cellWidth + gap),
              gap + row * (cellHeight + labelHeight + gap));
    }
    const Image labelled =
        withLabels(sheet, names, notes, columns, options.cellWidth, cellHeight, gap, labelHeight);
    writeAtomically(*options.gallery, [&](const std::string& temp) { writeImage(temp, labelled, 8); });
    if (!options.quiet) std::printf("gallery of %zu presets: %s\n", cells.size(), options.gallery->c_str());
    return 0;
}

}  // namespace

// The options decide the action, tested in this order: --save, then --gallery, then showing one
// named preset, then listing them all. The names mean something different in each case, so each
// branch checks their number for itself.
int runPresets(const PresetsOptions& options) {
    if (options.save) return savePreset(options);
    if (options.gallery) return renderGallery(options);
    const std::vector<Preset> presets = loadPresets();
    if (options.names.size() > 1) throw InputError("give one preset name to show its values");
    if (options.names.size() == 1) {
        const Preset& preset = findPreset(presets, options.names.front());
        if (options.json) {
            std::printf("%s\n", listedJson(preset).dump(2).c_str());
            return 0;
        }
        std::printf("%s  (%s%s)\n%s\nfrom %s\n\n", preset.name.c_str(), preset.category.c_str(),
                    preset.user ? ", yours" : "", preset.description.c_str(), preset.source.c_str());
        for (const ParamSetting& setting : preset.params)
            std::printf("  %-24s %s\n", setting.key.c_str(), setting.value.dump().c_str());
        return 0;
    }
    if (options.json) {
        json list = json::array();
        for (const Preset& preset : presets) list.push_back(listedJson(preset));
        std::printf("%s\n", list.dump(2).c_str());
        return 0;
    }
    printList(presets);
    return 0;
}

}  // namespace vorlen::cli
