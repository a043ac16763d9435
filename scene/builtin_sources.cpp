/*
 * Turns a layer's builtin description into a host layer, by first drawing a float coverage mask
 * and then giving that coverage to the pixels as alpha. builtinLayer picks the drawing: text and
 * disc masks become one white still image, while the word's mask is drawn once and lit anew for
 * each requested time. Text is laid out in two passes over the same FreeType face, one to measure
 * the line and one to render it. FreeType failures during setup and measuring surface as
 * InputError.
 */
#include "scene/builtin_sources.h"

#include <ft2build.h>

#include <cstdio>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <memory>

#include "scene/demo_scene.h"
#include "scene/input_error.h"

namespace vorlen::scene {
namespace {

// Code points of valid UTF-8 (the scene reader has checked it).
std::vector<char32_t> codePoints(const std::string& text) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte tells how many bytes follow, and 0x3F >> extra keeps just its payload
        // bits. For C3 A9, extra is 1, C3 & 1F gives 3, and (3 << 6) | 29 gives E9, which is
        // U+00E9.
        const int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < text.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(cp);
        i += extra + 1;
    }
    return out;
}

// Releases FreeType on each way out of drawTextMask, throws included. The face goes first, because
// closing the library also destroys the faces it still owns.
struct FreeType {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ~FreeType() {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

host::Image coverageImage(const std::vector<float>& mask, int width, int height) {
    host::Image image = host::makeImage(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float m = mask[static_cast<size_t>(y) * width + x];
            // The colour stays full white and only alpha carries coverage, so soft edges do not
            // darken. Uncovered pixels keep makeImage's fill.
            if (m > 0) image.at(x, y) = {1.0f, 1.0f, 1.0f, m};
        }
    return image;
}

}  // namespace

const char* textFontPath() { return VORLEN_TEXT_FONT; }

std::vector<float> drawTextMask(int width, int height, const std::string& text, int size) {
    FreeType ft;
    if (FT_Init_FreeType(&ft.library) != 0) throw InputError("cannot start FreeType to draw text");
    if (FT_New_Face(ft.library, textFontPath(), 0, &ft.face) != 0)
        throw InputError(std::string("cannot read the text font ") + textFontPath() +
                         " (Debian's fonts-dejavu-core)");
    if (FT_Set_Pixel_Sizes(ft.face, 0, static_cast<FT_UInt>(size)) != 0)
        throw InputError("the text font has no size " + std::to_string(size));

    // The line's pen positions first (26.6 fixed point), so that it can be centred.
    struct Placed {
        FT_UInt glyph;
        FT_Pos x;
    };
    // Glyph indices with pen positions measured from the line's start, in 1/64 pixel. The start
    // itself is known only after the last advance has been added.
    std::vector<Placed> line;
    FT_Pos pen = 0;
    FT_UInt previous = 0;
    for (const char32_t cp : codePoints(text)) {
        const FT_UInt glyph = FT_Get_Char_Index(ft.face, cp);
        // Index 0 means the font lacks the character, and also that no glyph came before, so
        // neither case is kerned.
        if (previous && glyph && FT_HAS_KERNING(ft.face)) {
            FT_Vector kern{};
            if (FT_Get_Kerning(ft.face, previous, glyph, FT_KERNING_DEFAULT, &kern) == 0) pen += kern.x;
        }
        if (FT_Load_Glyph(ft.face, glyph, FT_LOAD_DEFAULT) != 0) {
            char code[16];
            std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
            throw InputError(std::string("the text font cannot draw ") + code);
        }
        line.push_back({glyph, pen});
        pen += ft.face->glyph->advance.x;
        previous = glyph;
    }
    const FT_Size_Metrics& metrics = ft.face->size->metrics;
    const long ascender = metrics.ascender >> 6, descender = metrics.descender >> 6;  // descender < 0
    const long left = (width - (pen >> 6)) / 2;
    // Centres the ascender-to-descender box, not the ink. With height 100, ascender 30 and
    // descender -8, the baseline is (100 - 38) / 2 + 30 = 61, leaving 31 rows above and below.
    const long baseline = (height - (ascender - descender)) / 2 + ascender;

    std::vector<float> mask(static_cast<size_t>(width) * height, 0.0f);
    for (const Placed& p : line) {
        // A glyph well outside the layer is not drawn (a long line at a large size is cut).
        const long pen = left + (p.x >> 6);
        if (pen > width + 2L * size || pen < -4L * size) continue;
        // The face has a single glyph slot that each load overwrites, so the measuring pass kept
        // indices and the glyph is loaded again here.
        if (FT_Load_Glyph(ft.face, p.glyph, FT_LOAD_RENDER) != 0) continue;
        const FT_GlyphSlot slot = ft.face->glyph;
        const FT_Bitmap& bitmap = slot->bitmap;
        if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) continue;
        const long x0 = left + (p.x >> 6) + slot->bitmap_left, y0 = baseline - slot->bitmap_top;
        for (unsigned row = 0; row < bitmap.rows; ++row) {
            const long y = y0 + row;
            if (y < 0 || y >= height) continue;
            // Rows are pitch bytes apart, which can be more than the bitmap's width.
            const unsigned char* bits = bitmap.buffer + static_cast<long>(row) * bitmap.pitch;
            for (unsigned col = 0; col < bitmap.width; ++col) {
                const long x = x0 + col;
                if (x < 0 || x >= width || bits[col] == 0) continue;
                float& m = mask[static_cast<size_t>(y) * width + x];
                m = std::min(1.0f, m + bits[col] / 255.0f);  // touching glyphs add up
            }
        }
    }
    return mask;
}

std::vector<float> drawDiscMask(int width, int height, int diameter) {
    std::vector<float> mask(static_cast<size_t>(width) * height, 0.0f);
    const double cx = width * 0.5, cy = height * 0.5, r = diameter * 0.5;
    for (int y = 0; y < height; ++y) {
        const double dy = y + 0.5 - cy;
        if (std::abs(dy) > r + 1) continue;
        for (int x = 0; x < width; ++x) {
            const double d = std::hypot(x + 0.5 - cx, dy);
            // Measured from pixel centres, this gives a one-pixel soft edge. With r = 50, a
            // distance of 49.5 gives 1, 50 gives 0.5 and 50.5 gives 0.
            mask[static_cast<size_t>(y) * width + x] = static_cast<float>(std::clamp(r + 0.5 - d, 0.0, 1.0));
        }
    }
    return mask;
}

host::Layer builtinLayer(int32_t id, const SceneLayer& layer) {
    const int w = layer.width, h = layer.height;
    switch (layer.builtin.kind) {
        case BuiltinSource::Kind::Word: {
            // The frame callback outlives this call, so it shares ownership of the mask.
            auto mask = std::make_shared<const std::vector<float>>(drawWordMask(w, h));
            // A function of time alone: the host may keep its frames' conversions.
            return host::codeLayer(
                id, layer.name, w, h,
                [mask, w, h](A_long time, A_u_long scale) {
                    return demoEmitterFrame(*mask, w, h, scale > 0 ? static_cast<double>(time) / scale : 0.0);
                },
                true);
        }
        case BuiltinSource::Kind::Disc:
            return host::stillLayer(id, layer.name,
                                    coverageImage(drawDiscMask(w, h, layer.builtin.diameter), w, h));
        case BuiltinSource::Kind::Text:
            return host::stillLayer(
                id, layer.name,
                coverageImage(drawTextMask(w, h, layer.builtin.text, layer.builtin.size), w, h));
    }
    return {};
}

}  // namespace vorlen::scene
