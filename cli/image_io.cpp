// The only file that includes OpenImageIO: its headers are slow to compile.
#include "image_io.h"

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>

#include "cli_error.h"

namespace vorlen::cli {
namespace {

enum class FileKind { Png, Tiff, Exr, Jpeg, Unknown };

FileKind fileKind(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    // The lambda takes unsigned char because std::tolower is undefined for negative char values.
    // Lowercasing makes ".PNG" and ".png" the same kind.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".png") return FileKind::Png;
    if (ext == ".tif" || ext == ".tiff") return FileKind::Tiff;
    if (ext == ".exr") return FileKind::Exr;
    if (ext == ".jpg" || ext == ".jpeg") return FileKind::Jpeg;
    return FileKind::Unknown;
}

OIIO::TypeDesc fileChannelType(FileKind kind, int bits) {
    switch (kind) {
        case FileKind::Exr:
            return OIIO::TypeDesc::FLOAT;
        case FileKind::Jpeg:
            return OIIO::TypeDesc::UINT8;
        default:
            // A depth of 32 ends up here as 16 bits for PNG and TIFF. Unknown would land here too,
            // but writeImage rejects it first.
            return bits == 8 ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::UINT16;
    }
}

// JPEG has no alpha: straight colour over black is colour times alpha.
std::vector<float> rgbOverBlack(const Image& image) {
    // The cast comes first so that the product is computed in size_t, not in int.
    std::vector<float> rgb(static_cast<size_t>(image.width) * image.height * 3);
    for (size_t i = 0, n = static_cast<size_t>(image.width) * image.height; i < n; ++i) {
        const host::Rgba& p = image.pixels[i];
        // Alpha is held to 0..1 so that a stray value cannot brighten or negate the colour. The
        // colour itself is left unclamped here; quantized does that. Red 0.8 at alpha 0.5 becomes
        // 0.4.
        const float a = std::clamp(p.a, 0.0f, 1.0f);
        rgb[i * 3 + 0] = p.r * a;
        rgb[i * 3 + 1] = p.g * a;
        rgb[i * 3 + 2] = p.b * a;
    }
    return rgb;
}

// Nearest file level for each value, so that 8-bit (v / 255) and 16-bit (v / 32768) renders
// land on the level they came from.
template <typename T>
std::vector<T> quantized(const float* values, size_t count) {
    // top is 255 or 65535. The 8-bit value 128 / 255 returns to 128, and the 16-bit value 16384 /
    // 32768 = 0.5 becomes 32767.5, which rounds to 32768.
    constexpr float top = static_cast<float>(std::numeric_limits<T>::max());
    std::vector<T> out(count);
    for (size_t i = 0; i < count; ++i) {
        const float v = values[i];
        // The test v > 0 is false for NaN as well as for negatives, so both become 0 and never
        // reach lround. Values above 1 are capped at the top level.
        out[i] = v > 0.0f ? static_cast<T>(std::lround(std::min(v, 1.0f) * top)) : T(0);
    }
    return out;
}

// Falls back on OpenImageIO's global error when the object had none to give, and puts the message
// on one line so that it fits into an InputError.
std::string oiioMessage(const std::string& text) {
    std::string line = text.empty() ? OIIO::geterror() : text;
    std::replace(line.begin(), line.end(), '\n', ' ');
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

}  // namespace

void checkWritableFormat(const std::string& path) {
    if (fileKind(path) == FileKind::Unknown)
        throw InputError("unknown image format for '" + path + "' (use .png, .tif, .exr or .jpg)");
}

Image readImage(const std::string& path) {
    if (!std::filesystem::exists(path)) throw InputError("no such file: " + path);
    OIIO::ImageSpec config;
    // Without this hint OpenImageIO multiplies the colour of a file with straight alpha by that
    // alpha while reading, but Image holds straight colour.
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in) throw InputError("cannot read image " + path + ": " + oiioMessage(OIIO::geterror()));
    const OIIO::ImageSpec& spec = in->spec();
    if (spec.width <= 0 || spec.height <= 0 || spec.nchannels <= 0 || spec.depth > 1)
        throw InputError("cannot read image " + path + ": not a 2-D image");
    // Refused before the buffer below is allocated from the header's dimensions.
    if (spec.width > 32768 || spec.height > 32768) throw InputError("image too large: " + path);

    const int channels = spec.nchannels;
    std::vector<float> raw(static_cast<size_t>(spec.width) * spec.height * channels);
    if (!in->read_image(0, 0, 0, channels, OIIO::TypeDesc::FLOAT, raw.data()))
        throw InputError("cannot read image " + path + ": " + oiioMessage(in->geterror()));

    Image image = host::makeImage(spec.width, spec.height);
    // A channel the file marks as alpha wins. Otherwise the last channel is taken for files with
    // 2, or with 4 or more, channels: index 1 for grey plus alpha, index 3 for RGBA. Files with 1
    // or 3 unmarked channels get -1 and become opaque.
    const int alphaChannel =
        spec.alpha_channel >= 0 ? spec.alpha_channel : (channels == 2 || channels >= 4 ? channels - 1 : -1);
    for (size_t i = 0, n = static_cast<size_t>(spec.width) * spec.height; i < n; ++i) {
        const float* src = &raw[i * channels];
        // With one or two channels src[1] is missing or is alpha, so channel 0 fills red, green
        // and blue.
        const bool grey = channels < 3;
        image.pixels[i] = {src[0], grey ? src[0] : src[1], grey ? src[0] : src[2],
                           alphaChannel >= 0 ? src[alphaChannel] : 1.0f};
    }
    return image;
}

void writeImage(const std::string& path, const Image& image, int bits) {
    // Comes before anything touches the disk, so an unknown extension leaves no new folder behind.
    checkWritableFormat(path);
    const FileKind kind = fileKind(path);
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    std::error_code ec;
    // An error here is not thrown; when the folder is really missing, opening the file below fails
    // and reports the path.
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);

    const bool jpeg = kind == FileKind::Jpeg;
    const int channels = jpeg ? 3 : 4;
    OIIO::ImageSpec spec(image.width, image.height, channels, fileChannelType(kind, bits));
    if (!jpeg) spec.alpha_channel = 3;
    // Declares the colour as straight. Without it the PNG writer would take the colour as
    // premultiplied and divide it by alpha.
    spec.attribute("oiio:UnassociatedAlpha", 1);
    if (kind == FileKind::Exr) spec.attribute("compression", "zip");
    if (jpeg) spec.attribute("CompressionQuality", 95);

    auto out = OIIO::ImageOutput::create(path);
    // When create fails there is no object to ask, so the message comes from the global error
    // instead.
    if (!out || !out->open(path, spec))
        throw InputError("cannot write " + path + ": " +
                         oiioMessage(out ? out->geterror() : OIIO::geterror()));
    const std::vector<float> rgb = jpeg ? rgbOverBlack(image) : std::vector<float>();
    // The pixels are passed on as one flat run of floats, which holds only while Rgba is exactly
    // four floats without padding.
    static_assert(sizeof(host::Rgba) == 4 * sizeof(float));
    const float* data = jpeg ? rgb.data() : &image.pixels[0].r;
    const size_t count = static_cast<size_t>(image.width) * image.height * channels;
    bool ok = false;
    // Integer formats go through quantized so that the rounding is ours and not the library's. EXR
    // gets the floats as they are, values outside 0..1 included.
    if (spec.format == OIIO::TypeDesc::FLOAT) {
        ok = out->write_image(OIIO::TypeDesc::FLOAT, data);
    } else if (spec.format == OIIO::TypeDesc::UINT16) {
        const std::vector<uint16_t> levels = quantized<uint16_t>(data, count);
        ok = out->write_image(OIIO::TypeDesc::UINT16, levels.data());
    } else {
        const std::vector<uint8_t> levels = quantized<uint8_t>(data, count);
        ok = out->write_image(OIIO::TypeDesc::UINT8, levels.data());
    }
    // close can still fail while flushing, so a file counts as written only after it succeeds.
    ok = ok && out->close();
    if (!ok) throw InputError("cannot write " + path + ": " + oiioMessage(out->geterror()));
}

Image resizeImage(const Image& image, int width, int height) {
    static_assert(sizeof(host::Rgba) == 4 * sizeof(float));
    OIIO::ImageSpec spec(image.width, image.height, 4, OIIO::TypeDesc::FLOAT);
    spec.alpha_channel = 3;
    // The buffer wraps the image's own pixels without copying them. The const_cast holds because
    // premult only reads its source and returns a new buffer.
    OIIO::ImageBuf source(spec, const_cast<host::Rgba*>(image.pixels.data()));
    // Filter premultiplied colour, so transparent pixels do not bleed their colour into edges.
    OIIO::ImageBuf scaled = OIIO::ImageBufAlgo::unpremult(OIIO::ImageBufAlgo::resize(
        OIIO::ImageBufAlgo::premult(source), "", 0.0f, OIIO::ROI(0, width, 0, height, 0, 1, 0, 4)));
    Image result = host::makeImage(width, height);
    // Copies into the result's own storage, so nothing refers to the temporary buffers after the
    // return.
    scaled.get_pixels(OIIO::ROI(0, width, 0, height, 0, 1, 0, 4), OIIO::TypeDesc::FLOAT, &result.pixels[0].r);
    return result;
}

void writeContactSheet(const std::vector<std::string>& framePaths, const std::string& outPath, int columns,
                       int cellWidth) {
    // No frames or no columns means that no file is written, and no error is raised; the row count
    // below divides by columns.
    if (framePaths.empty() || columns < 1) return;
    const int gap = 8;
    // Rounds up: 7 frames in 3 columns give (7 + 2) / 3 = 3 rows.
    const int rows = (static_cast<int>(framePaths.size()) + columns - 1) / columns;
    int cellHeight = 0;
    std::vector<OIIO::ImageBuf> cells;
    for (const std::string& path : framePaths) {
        OIIO::ImageSpec config;
        config.attribute("oiio:UnassociatedAlpha", 1);
        OIIO::ImageBuf frame(path, 0, 0, nullptr, &config);
        if (!frame.read(0, 0, true, OIIO::TypeDesc::FLOAT)) throw InputError("cannot read " + path);
        const OIIO::ImageSpec& spec = frame.spec();
        // Keeps the frame's proportions: 1920x1080 at width 320 gives 1080 * 320 / 1920 = 180. The
        // layout below uses the height from the last frame read, so the frames need to share one
        // aspect ratio.
        cellHeight = std::max(1, spec.height * cellWidth / std::max(1, spec.width));
        OIIO::ImageBuf background = OIIO::ImageBufAlgo::fill({0.06f, 0.06f, 0.08f, 1.0f}, frame.roi());
        // over expects premultiplied colour, while the frame was read as straight. The background
        // is opaque, so transparent areas show its dark tone instead of whatever colour lies under
        // zero alpha.
        OIIO::ImageBuf composed = OIIO::ImageBufAlgo::over(OIIO::ImageBufAlgo::premult(frame), background);
        cells.push_back(OIIO::ImageBufAlgo::resize(composed, "", 0.0f,
                                                   OIIO::ROI(0, cellWidth, 0, cellHeight, 0, 1, 0, 4)));
    }
    // There is a gap on both sides of every cell, hence one more gap than cells: 3 columns of 320
    // give 960 + 4 * 8 = 992.
    const int width = columns * cellWidth + (columns + 1) * gap;
    const int height = rows * cellHeight + (rows + 1) * gap;
    OIIO::ImageBuf sheet =
        OIIO::ImageBufAlgo::fill({0.0f, 0.0f, 0.0f, 1.0f}, OIIO::ROI(0, width, 0, height, 0, 1, 0, 4));
    for (size_t i = 0; i < cells.size(); ++i) {
        // Fills row by row: with 3 columns, cell 4 goes to column 1 of row 1, at x = 8 + 328 =
        // 336.
        const int col = static_cast<int>(i) % columns, row = static_cast<int>(i) / columns;
        OIIO::ImageBufAlgo::paste(sheet, gap + col * (cellWidth + gap), gap + row * (cellHeight + gap), 0, 0,
                                  cells[i]);
    }
    sheet.specmod().attribute("oiio:UnassociatedAlpha", 1);
    if (!sheet.write(outPath, OIIO::TypeDesc::UINT8))
        throw InputError("cannot write " + outPath + ": " + oiioMessage(sheet.geterror()));
}

}  // namespace vorlen::cli
