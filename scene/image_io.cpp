// Which format a file is, the size limits every reader applies before it allocates, and the
// resizing and contact sheets built on readImage and writeImage. The codecs live in image_io/.
#include "scene/image_io.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <new>
#include <thread>

#include "host/usable_cpus.h"
#include "scene/image_io/image_formats.h"
#include "scene/input_error.h"
#include "scene/memory_budget.h"

namespace vorlen::scene {
namespace {

// Unknown comes only from an unrecognised extension, since kindOfContents throws instead. That is
// why the default branches of the switches below can stand for JPEG.
enum class FileKind { Png, Tiff, Exr, Jpeg, Unknown };

// Used for writing, where the name decides the format. Case is ignored, so "A.PNG" counts as PNG.
FileKind kindOfExtension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".png") return FileKind::Png;
    if (ext == ".tif" || ext == ".tiff") return FileKind::Tiff;
    if (ext == ".exr") return FileKind::Exr;
    if (ext == ".jpg" || ext == ".jpeg") return FileKind::Jpeg;
    return FileKind::Unknown;
}

// A file read is recognised by its first bytes, whatever its name says.
FileKind kindOfContents(const std::string& path) {
    // With an error code these queries return false instead of throwing, so a path that cannot be
    // examined ends as an InputError too.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) throw InputError("no such file: " + path);
    if (!std::filesystem::is_regular_file(path, ec)) failRead(path, "not a file");
    unsigned char magic[4] = {};
    std::ifstream file(path, std::ios::binary);
    if (!file.read(reinterpret_cast<char*>(magic), 4)) failRead(path, "not an image file (too short)");
    if (magic[0] == 0x89 && magic[1] == 'P' && magic[2] == 'N' && magic[3] == 'G') return FileKind::Png;
    // TIFF starts with its byte order, II for little-endian or MM for big-endian, followed by 42
    // stored in that order.
    if ((magic[0] == 'I' && magic[1] == 'I' && magic[2] == 42 && magic[3] == 0) ||
        (magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 && magic[3] == 42))
        return FileKind::Tiff;
    if (magic[0] == 0x76 && magic[1] == 0x2f && magic[2] == 0x31 && magic[3] == 0x01) return FileKind::Exr;
    if (magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF) return FileKind::Jpeg;
    failRead(path, "not a PNG, TIFF, EXR or JPEG file");
}

// Larger images are refused from their header, before their pixels cost anything.
constexpr int64_t kMaxSide = 32768;
// Binds before both sides reach kMaxSide: 32768 x 8192 is exactly at the limit, 32768 x 8193 is
// over it.
constexpr int64_t kMaxPixels = int64_t{16384} * 16384;

// Handed to the decoders as their SizeCheck. Zero and negative sizes are refused first, so
// checkImageSize gets positive sides from here.
void checkDeclaredSize(const std::string& path, const ImageInfo& info) {
    if (info.width <= 0 || info.height <= 0 || info.channels <= 0) failRead(path, "the image is empty");
    checkImageSize(path + " declares", info.width, info.height);
}

// ---- Resizing ----

// The source pixels one output pixel reads along an axis, with their weights (summing to 1).
struct Taps {
    // Index of the first source pixel; weights[k] belongs to pixel first + k.
    int first = 0;
    std::vector<float> weights;
};

// A tent filter one source pixel wide when enlarging and one output pixel's footprint wide
// when reducing, so every source pixel contributes.
std::vector<Taps> axisTaps(int from, int to) {
    std::vector<Taps> taps(static_cast<size_t>(to));
    const double scale = static_cast<double>(from) / to;
    // Reducing 4 pixels to 2 gives scale 2 and radius 2. Output 0 is centred at 0.5 and reads
    // pixels 0 to 2 with 0.75, 0.75 and 0.25, which divided by their sum 1.75 become about 0.43,
    // 0.43 and 0.14.
    const double radius = std::max(1.0, scale);
    for (int o = 0; o < to; ++o) {
        // Maps the output pixel's centre to source index coordinates. The half-pixel shifts keep
        // the picture from drifting sideways when its size changes.
        const double centre = (o + 0.5) * scale - 0.5;
        const int lo = std::max(0, static_cast<int>(std::ceil(centre - radius)));
        const int hi = std::min(from - 1, static_cast<int>(std::floor(centre + radius)));
        Taps& t = taps[static_cast<size_t>(o)];
        double sum = 0;
        // The tent is cut off at the image's borders, so its raw weights do not add up to a fixed
        // value. Dividing by this sum keeps edge pixels as bright as the rest.
        for (int i = lo; i <= hi; ++i) sum += std::max(0.0, 1.0 - std::abs(i - centre) / radius);
        if (sum <= 0) {  // no source pixel inside the tent: the nearest one
            t.first = std::clamp(static_cast<int>(std::lround(centre)), 0, from - 1);
            t.weights = {1.0f};
            continue;
        }
        t.first = lo;
        for (int i = lo; i <= hi; ++i)
            t.weights.push_back(static_cast<float>(std::max(0.0, 1.0 - std::abs(i - centre) / radius) / sum));
    }
    return taps;
}

host::Rgba premultiplied(const host::Rgba& p) { return {p.r * p.a, p.g * p.a, p.b * p.a, p.a}; }

// The taps' weighted sum along a row (of premultiplied colour, made from straight colour as it is
// read) or down a column.
template <bool kAlongRow>
host::Rgba weighted(const Image& image, int32_t x0, int32_t y0, const Taps& taps) {
    host::Rgba sum;
    for (size_t k = 0; k < taps.weights.size(); ++k) {
        const int i = taps.first + static_cast<int>(k);
        // The row pass reads the straight-colour source and ignores x0. The column pass reads the
        // row pass's result, which is already premultiplied, and ignores y0; multiplying by alpha
        // again would darken soft edges.
        const host::Rgba p = kAlongRow ? premultiplied(image.at(i, y0)) : image.at(x0, i);
        const float w = taps.weights[k];
        sum = {sum.r + p.r * w, sum.g + p.g * w, sum.b + p.b * w, sum.a + p.a * w};
    }
    return sum;
}

}  // namespace

// ---- Contact sheets ----

// A frame's straight colour over an opaque background.
Image overBackground(const Image& frame, host::Rgba background) {
    Image out = host::makeImage(frame.width, frame.height);
    for (size_t i = 0; i < frame.pixels.size(); ++i) {
        const host::Rgba& p = frame.pixels[i];
        // Only alpha is clamped, so the two blend weights stay within 0..1 while colour values
        // above 1 pass through.
        const float a = std::clamp(p.a, 0.0f, 1.0f);
        out.pixels[i] = {p.r * a + background.r * (1 - a), p.g * a + background.g * (1 - a),
                         p.b * a + background.b * (1 - a), 1.0f};
    }
    return out;
}

// Copies without blending and cuts the cell at the sheet's right and bottom edges. left and top
// must not be negative, as they are not checked.
void paste(Image& sheet, const Image& cell, int32_t left, int32_t top) {
    for (int32_t y = 0; y < cell.height && top + y < sheet.height; ++y)
        for (int32_t x = 0; x < cell.width && left + x < sheet.width; ++x)
            sheet.at(left + x, top + y) = cell.at(x, y);
}

// Always throws. The reason is made to fit one line: "bad header.\n" becomes "bad header", and a
// reason with nothing left becomes "unreadable".
void failRead(const std::string& path, const std::string& reason) {
    std::string line = reason;
    std::replace(line.begin(), line.end(), '\n', ' ');
    while (!line.empty() && (line.back() == ' ' || line.back() == '.')) line.pop_back();
    throw InputError("cannot read image " + path + ": " + (line.empty() ? "unreadable" : line));
}

// Size once expanded to host::Rgba, whatever the file's own depth. Negative sides count as 0, so
// they cannot turn into huge unsigned values.
uint64_t loadedImageBytes(int64_t width, int64_t height) {
    return static_cast<uint64_t>(std::max<int64_t>(width, 0)) *
           static_cast<uint64_t>(std::max<int64_t>(height, 0)) * sizeof(host::Rgba);
}

void checkImageSize(const std::string& subject, int64_t width, int64_t height) {
    const uint64_t bytes = loadedImageBytes(width, height);
    const std::string declared = "image too large: " + subject + " " + std::to_string(width) + " x " +
                                 std::to_string(height) + " pixels (" + byteText(bytes) + " once loaded)";
    // The side tests come first, so the product is formed only when neither side exceeds 32768,
    // and for positive sides it stays far inside int64_t.
    if (width > kMaxSide || height > kMaxSide || width * height > kMaxPixels)
        throw InputError(declared + "; the limit is " + std::to_string(kMaxSide) +
                         " pixels a side and 16384 x 16384 pixels in all (" +
                         byteText(loadedImageBytes(16384, 16384)) + ")");
    // The fixed limits hold on every machine; this second test can refuse a smaller image where
    // the memory budget is lower.
    const uint64_t budget = memoryBudgetBytes();
    if (bytes > budget)
        throw InputError(declared + "; this machine allows " + byteText(budget) + " for layers");
}

// Looks at the name alone and touches no file, so it can be called before any rendering is done.
void checkWritableFormat(const std::string& path) {
    if (kindOfExtension(path) == FileKind::Unknown)
        throw InputError("unknown image format for '" + path + "' (use .png, .tif, .exr or .jpg)");
}

// Reports what the file declares without applying checkDeclaredSize, unlike readStill.
ImageInfo readImageInfo(const std::string& path) {
    switch (kindOfContents(path)) {
        case FileKind::Png:
            return pngInfo(path);
        case FileKind::Tiff:
            return tiffInfo(path);
        case FileKind::Exr:
            return exrInfo(path);
        default:
            return jpegInfo(path);
    }
}

host::StillPixels readStill(const std::string& path) {
    const FileKind kind = kindOfContents(path);
    // Each decoder receives this check, so that oversized images can be refused from the header
    // before pixels are allocated.
    const SizeCheck check = [&path](const ImageInfo& info) { checkDeclaredSize(path, info); };
    try {
        switch (kind) {
            case FileKind::Png:
                return readPng(path, check);
            case FileKind::Tiff:
                return host::compactStill(readTiff(path, check));
            case FileKind::Exr:
                return host::compactStill(readExr(path, check));
            default:
                return readJpeg(path, check);
        }
    } catch (const std::bad_alloc&) {
        // Callers then see one error type that names the file, instead of a bare bad_alloc.
        throw InputError("out of memory reading " + path);
    }
}

Image readImage(const std::string& path) {
    try {
        // Expanding allocates a second, full-size image after readStill has returned, so this step
        // needs its own bad_alloc handler.
        return host::expandStill(readStill(path));
    } catch (const std::bad_alloc&) {
        throw InputError("out of memory reading " + path);
    }
}

void writeImage(const std::string& path, const Image& image, int bits) {
    writeImage(path, host::imageRows(image), bits);
}

void writeImage(const std::string& path, const host::PixelRows& image, int bits, const SpreadWork& spread) {
    checkWritableFormat(path);
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    std::error_code ec;
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    switch (kindOfExtension(path)) {
        case FileKind::Png:
            return writePng(path, image, bits, spread);
        case FileKind::Tiff:
            return writeTiff(path, image, bits);
        case FileKind::Exr:
            return writeExr(path, image);
        default:
            return writeJpeg(path, image);
    }
}

Image resizeImage(const Image& image, int width, int height) {
    // axisTaps divides by the target size and clamps to from - 1, so empty sources and
    // non-positive targets must not reach it.
    if (image.empty() || width <= 0 || height <= 0) return host::makeImage(width, height);
    // Filter premultiplied colour, so transparent pixels do not bleed their colour into edges.
    const std::vector<Taps> across = axisTaps(image.width, width), down = axisTaps(image.height, height);
    // Holds premultiplied colour at the new width and the old height. Filtering one axis at a time
    // costs the sum of the two tap counts per pixel, not their product.
    Image rows = host::makeImage(width, image.height);
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < width; ++x)
            rows.at(x, y) = weighted<true>(image, 0, y, across[static_cast<size_t>(x)]);
    Image result = host::makeImage(width, height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const host::Rgba p = weighted<false>(rows, x, 0, down[static_cast<size_t>(y)]);
            // Back to straight colour. Opaque red averaged equally with a transparent pixel gives
            // r 0.5 and a 0.5, so r returns to 1. Zero alpha would divide by zero and becomes an
            // empty pixel.
            result.at(x, y) = p.a > 0 ? host::Rgba{p.r / p.a, p.g / p.a, p.b / p.a, p.a} : host::Rgba{};
        }
    return result;
}

void writeContactSheet(const std::vector<std::string>& framePaths, const std::string& outPath, int columns,
                       int cellWidth) {
    if (framePaths.empty() || columns < 1 || cellWidth < 1) return;
    const int gap = 8;
    const int rows = (static_cast<int>(framePaths.size()) + columns - 1) / columns;
    // Cells are made on as many threads as there are cores, each reading and shrinking its frames.
    std::vector<Image> cells(framePaths.size());
    std::vector<std::exception_ptr> failures(framePaths.size());
    std::atomic<size_t> next{0};
    const auto makeCells = [&] {
        for (size_t i; (i = next++) < framePaths.size();) try {
                const Image frame = readImage(framePaths[i]);
                const int height = std::max(1, frame.height * cellWidth / std::max(1, frame.width));
                cells[i] = resizeImage(overBackground(frame, {0.06f, 0.06f, 0.08f, 1.0f}), cellWidth, height);
            } catch (...) {
                failures[i] = std::current_exception();
            }
    };
    std::vector<std::thread> helpers;
    const size_t threads = std::min<size_t>(static_cast<size_t>(host::usableCpus()), cells.size());
    for (size_t t = 1; t < threads; ++t) helpers.emplace_back(makeCells);
    makeCells();
    for (std::thread& helper : helpers) helper.join();
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
    const int cellHeight = cells.back().height;
    Image sheet = host::makeImage(columns * cellWidth + (columns + 1) * gap,
                                  rows * cellHeight + (rows + 1) * gap, {0.0f, 0.0f, 0.0f, 1.0f});
    for (size_t i = 0; i < cells.size(); ++i) {
        const int col = static_cast<int>(i) % columns, row = static_cast<int>(i) / columns;
        paste(sheet, cells[i], gap + col * (cellWidth + gap), gap + row * (cellHeight + gap));
    }
    writeImage(outPath, sheet, 8);
}

}  // namespace vorlen::scene
