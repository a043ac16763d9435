// TIFF through libtiff. Messages reach per-file handlers (never the process-wide ones, which
// frames written on several threads would share), and writes go through CheckedOutput.
#include <sys/stat.h>
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "scene/image_io/checked_file.h"
#include "scene/image_io/image_formats.h"
#include "scene/image_io/pixel_rows.h"

namespace vorlen::scene {
namespace {

// Each read or write keeps one on its own stack and gives libtiff its address as the handlers'
// user pointer. It is declared before the TiffHandle so that it outlives it, since closing a
// handle can still report an error.
struct TiffMessages {
    std::string firstError;
};

int onTiffError(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto* messages = static_cast<TiffMessages*>(user);
    // Only the first error is kept, as later ones often just follow from it; text beyond 255
    // characters is cut. Emptying the string, as readTiff does, lets the next error in.
    if (messages->firstError.empty()) {
        char text[256];
        std::vsnprintf(text, sizeof text, format, args);
        messages->firstError = module && *module ? std::string(module) + ": " + text : text;
    }
    return 1;  // handled: nothing is printed
}

// Warnings are dropped without being recorded, so a file that only draws warnings still reads,
// while an error recorded in firstError stops the pixel readers.
int onTiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct OptionsFree {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};
// The options are needed only for the open call and may be freed after it. The address of messages
// goes on being used by the opened handle.
std::unique_ptr<TIFFOpenOptions, OptionsFree> quietOptions(TiffMessages& messages) {
    std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), onTiffError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), onTiffWarning, &messages);
    return options;
}

struct TiffClose {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffClose>;

std::string reasonOr(const TiffMessages& messages, const char* fallback) {
    return messages.firstError.empty() ? fallback : messages.firstError;
}

// ---- Reading ----

struct TiffLayout {
    ImageInfo info;  // as stored: orientations 5 to 8 show it turned a quarter
    // These values stand when a tag is missing, because a failed TIFFGetField leaves its variable
    // untouched.
    uint16_t bits = 8, sampleFormat = SAMPLEFORMAT_UINT, photometric = PHOTOMETRIC_RGB;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    uint16_t compression = COMPRESSION_NONE;
    // True when the stored colours are already multiplied by alpha, so that a plain read has to
    // divide it out again.
    bool associatedAlpha = false;
};

// The range test works because the four quarter-turn orientations are the consecutive values 5 to
// 8.
bool turnsAQuarter(uint16_t orientation) {
    return orientation >= ORIENTATION_LEFTTOP && orientation <= ORIENTATION_LEFTBOT;
}

// The size a viewer shows: width and height swap for the orientations that turn the image.
ImageInfo shownInfo(const TiffLayout& l) {
    ImageInfo info = l.info;
    // A 4000 by 3000 image stored with orientation 6 is reported as 3000 by 4000.
    if (turnsAQuarter(l.orientation)) std::swap(info.width, info.height);
    return info;
}

TiffLayout tiffLayout(TIFF* tif) {
    TiffLayout l;
    uint32_t w = 0, h = 0;
    uint16_t samples = 1;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l.sampleFormat);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &l.orientation);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &l.compression);
    // Anything outside 1 to 8 counts as upright, so turnsAQuarter and oriented meet only defined
    // values.
    if (l.orientation < ORIENTATION_TOPLEFT || l.orientation > ORIENTATION_LEFTBOT)
        l.orientation = ORIENTATION_TOPLEFT;
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    // The array belongs to the handle, so it is read here and its pointer is not kept. Only the
    // first extra sample decides how alpha is treated.
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount > 0)
        l.associatedAlpha = extra[0] == EXTRASAMPLE_ASSOCALPHA;
    // Clamping keeps a huge size from turning negative in the cast: 4294967295 becomes 2147483647,
    // which the caller's size check can still judge. A missing size tag leaves 0.
    l.info = {static_cast<int32_t>(std::min<uint32_t>(w, INT32_MAX)),
              static_cast<int32_t>(std::min<uint32_t>(h, INT32_MAX)), samples};
    return l;
}

// Grey or RGB scanlines of 8/16-bit integers or 32-bit floats, the layouts read sample by sample.
bool plainScanlines(TIFF* tif, const TiffLayout& l) {
    // The bit depth decides which sample format is acceptable: 16-bit floats or 32-bit integers do
    // not count as plain and are left to the RGBA route.
    const bool kind = (l.bits == 8 || l.bits == 16) ? l.sampleFormat == SAMPLEFORMAT_UINT
                      : l.bits == 32                ? l.sampleFormat == SAMPLEFORMAT_IEEEFP
                                                    : false;
    const bool colour = l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_RGB;
    // The last comparison makes colour type and channel count agree: grey needs 1 or 2 channels,
    // RGB 3 or more. Grey with 4 channels is therefore not plain.
    return kind && colour && !TIFFIsTiled(tif) && l.planar == PLANARCONFIG_CONTIG &&
           (l.photometric == PHOTOMETRIC_RGB) == (l.info.channels >= 3);
}

void unpremultiply(Image& image) {
    // Alpha 0 has no colour to recover and would divide by zero, and alpha 1 would change nothing.
    // A stored 0.25 at alpha 0.5 becomes 0.5.
    for (host::Rgba& p : image.pixels)
        if (p.a > 0.0f && p.a < 1.0f) p = {p.r / p.a, p.g / p.a, p.b / p.a, p.a};
}

// The image grows with the rows read, so a damaged file that declares a huge image fails at its
// first bad row without the whole image's memory ever being taken.
void readScanlines(TIFF* tif, const TiffLayout& l, Image& image, const TiffMessages& messages,
                   const std::string& path) {
    // The buffer takes libtiff's own scanline size, since that is how much TIFFReadScanline may
    // write into it.
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tif)));
    image.pixels.reserve(static_cast<size_t>(image.width) * image.height);  // address space only
    // The bytes that converting one row takes: 100 pixels of 3 channels at 16 bits need 600. A
    // shorter scanline is refused before the loop, or the conversion would read past the buffer.
    const size_t needed = static_cast<size_t>(image.width) * l.info.channels * (l.bits / 8);
    if (row.size() < needed) failRead(path, "inconsistent scanline size");
    for (int32_t y = 0; y < image.height; ++y) {
        // libtiff can report an error and still return success, so the recorded message is tested
        // as well as the result.
        if (TIFFReadScanline(tif, row.data(), static_cast<uint32_t>(y), 0) < 0 ||
            !messages.firstError.empty())
            failRead(path, reasonOr(messages, "cannot read its pixels"));
        // The pixels must grow before at() points into the new row. image.height already holds the
        // full height, so until the loop ends only rows 0 to y exist.
        image.pixels.resize(static_cast<size_t>(y + 1) * image.width);
        host::Rgba* out = &image.at(0, y);
        // The factors bring 255 and 65535 to 1.0; floats get a factor of 1 and so are not scaled
        // down to that range.
        if (l.bits == 8)
            samplesToRgba(row.data(), l.info.channels, 1.0f / 255.0f, out, image.width);
        else if (l.bits == 16)
            samplesToRgba(reinterpret_cast<const uint16_t*>(row.data()), l.info.channels, 1.0f / 65535.0f,
                          out, image.width);
        else
            samplesToRgba(reinterpret_cast<const float*>(row.data()), l.info.channels, 1.0f, out,
                          image.width);
    }
}

// Any other layout (palette, tiles, planes, CMYK, ...) through libtiff's 8-bit RGBA reader, which
// premultiplies alpha. Asked for the file's own orientation it applies none, so the rows come in
// the order they are stored, as readScanlines reads them; it stops at the first damaged strip.
void readThroughRgba(TIFF* tif, const TiffLayout& l, Image& image, const TiffMessages& messages,
                     const std::string& path) {
    const size_t count = static_cast<size_t>(image.width) * image.height;
    std::unique_ptr<uint32_t[]> raster(new uint32_t[count]);  // untouched until read into
    if (!TIFFReadRGBAImageOriented(tif, static_cast<uint32_t>(image.width),
                                   static_cast<uint32_t>(image.height), raster.get(), l.orientation, 1) ||
        !messages.firstError.empty())
        failRead(path, reasonOr(messages, "unsupported TIFF layout"));
    image.pixels.resize(count);
    for (size_t i = 0; i < count; ++i) {
        // Each raster word packs four 8-bit samples. libtiff fills in alpha 255 for a file without
        // alpha, which unpremultiply then leaves alone.
        const uint32_t p = raster[i];
        const float s = 1.0f / 255.0f;
        image.pixels[i] = {TIFFGetR(p) * s, TIFFGetG(p) * s, TIFFGetB(p) * s, TIFFGetA(p) * s};
    }
    unpremultiply(image);
}

// The stored image as a viewer shows it: every orientation, on every layout.
Image oriented(Image stored, uint16_t orientation) {
    // An upright image is handed straight back, without allocating the second full-size image that
    // the other orientations need.
    if (orientation == ORIENTATION_TOPLEFT) return stored;
    const int32_t w = stored.width, h = stored.height;
    const bool quarter = turnsAQuarter(orientation);
    Image shown = host::makeImage(quarter ? h : w, quarter ? w : h);
    const int32_t sw = shown.width, sh = shown.height;
    // The loops run over the shown image and look up the stored pixel for each place, so every
    // output pixel is filled exactly once.
    for (int32_t Y = 0; Y < sh; ++Y)
        for (int32_t X = 0; X < sw; ++X) {
            int32_t x = X, y = Y;  // the stored pixel shown at (X, Y)
            switch (orientation) {
                case ORIENTATION_TOPRIGHT:
                    x = w - 1 - X;
                    break;
                case ORIENTATION_BOTRIGHT:
                    x = w - 1 - X, y = h - 1 - Y;
                    break;
                case ORIENTATION_BOTLEFT:
                    y = h - 1 - Y;
                    break;
                // From here on the axes are exchanged: sw equals h and sh equals w, so sw - 1 - X
                // stays within the stored rows and sh - 1 - Y within the stored columns.
                case ORIENTATION_LEFTTOP:
                    x = Y, y = X;
                    break;
                // A clockwise quarter turn. For a stored 3 by 2 image, shown is 2 by 3, and its
                // (0, 0) comes from stored (0, 1), the bottom left corner.
                case ORIENTATION_RIGHTTOP:
                    x = Y, y = sw - 1 - X;
                    break;
                case ORIENTATION_RIGHTBOT:
                    x = sh - 1 - Y, y = sw - 1 - X;
                    break;
                // A counter-clockwise quarter turn: with the same 3 by 2 image, shown (0, 0) comes
                // from stored (2, 0), the top right corner.
                case ORIENTATION_LEFTBOT:
                    x = sh - 1 - Y, y = X;
                    break;
                default:
                    break;
            }
            shown.at(X, Y) = stored.at(x, y);
        }
    return shown;
}

// What the directory alone proves wrong, before any pixel memory is taken: a layout libtiff cannot
// read, pixel data that lies past the file's end, or uncompressed data too short for the size.
void checkLayoutBeforeReading(TIFF* tif, const TiffLayout& l, bool plain, const std::string& path) {
    char reason[1024] = "";
    // Plain layouts skip this test because they do not use the RGBA reader, which would turn down
    // the 32-bit floats that readScanlines accepts.
    if (!plain && !TIFFRGBAImageOK(tif, reason))
        failRead(path, reason[0] ? reason : "unsupported TIFF layout");
    const bool tiled = TIFFIsTiled(tif);
    const uint32_t chunks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    const uint64_t* offsets = nullptr;
    const uint64_t* counts = nullptr;
    // Both arrays belong to the handle and must not be freed here.
    if (!TIFFGetField(tif, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets) ||
        !TIFFGetField(tif, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) || !offsets ||
        !counts)
        failRead(path, "no pixel data");
    struct stat st {};
    // If stat fails, the size becomes the largest possible value, so the test against the file's
    // end effectively drops out instead of refusing the file.
    const uint64_t fileSize = stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : UINT64_MAX;
    uint64_t stored = 0;
    for (uint32_t i = 0; i < chunks; ++i) {
        // Subtracting avoids the overflow that offset + count could have. In a 1000-byte file,
        // offset 900 with count 200 fails because only 100 bytes remain.
        if (offsets[i] > fileSize || counts[i] > fileSize - offsets[i])
            failRead(path, "its pixel data lies past the end of the file (cut short?)");
        stored += counts[i];
    }
    // Only uncompressed data has a length that follows from the image size.
    if (l.compression == COMPRESSION_NONE) {
        const uint64_t chunkSize = tiled ? static_cast<uint64_t>(TIFFTileSize64(tif)) : 0;
        // Separate planes have scanlines of one channel, hence the extra factor: 100 by 50 RGB at
        // 8 bits gives 300 * 50 or 100 * 50 * 3, both 15000. For tiles, the tile count already
        // includes the planes.
        const uint64_t expected = tiled ? chunkSize * chunks
                                        : static_cast<uint64_t>(TIFFScanlineSize64(tif)) * l.info.height *
                                              (l.planar == PLANARCONFIG_SEPARATE ? l.info.channels : 1);
        if (stored < expected) failRead(path, "its pixel data is too short for its declared size");
    }
}

TiffHandle openTiff(const std::string& path, TiffMessages& messages) {
    auto options = quietOptions(messages);
    TiffHandle tif(TIFFOpenExt(path.c_str(), "r", options.get()));
    if (!tif) failRead(path, reasonOr(messages, "not a TIFF file"));
    return tif;
}

// ---- Writing through CheckedOutput ----

CheckedOutput& outputOf(thandle_t h) { return *static_cast<CheckedOutput*>(h); }

// A write either succeeds whole or returns -1; libtiff is never given a partial count.
tmsize_t writeProc(thandle_t h, void* data, tmsize_t size) {
    return writeBytes(outputOf(h), data, static_cast<size_t>(size)) ? size : -1;
}
tmsize_t readProc(thandle_t h, void* data, tmsize_t size) {
    if (!outputOf(h).file) return -1;
    return static_cast<tmsize_t>(std::fread(data, 1, static_cast<size_t>(size), outputOf(h).file));
}
// Set and current positions are turned into an absolute one for seekOutput. From position 100, a
// current-relative 20 gives 120; a negative step arrives as a wrapped unsigned value, and the
// addition wraps it back. The result is the new absolute position.
toff_t seekProc(thandle_t h, toff_t offset, int whence) {
    CheckedOutput& out = outputOf(h);
    if (!out.file) return static_cast<toff_t>(-1);
    const off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? ftello(out.file) : -1;
    if (base < 0) {  // from the end: libtiff appends
        if (fseeko(out.file, static_cast<off_t>(offset), whence) != 0) return static_cast<toff_t>(-1);
    } else if (!seekOutput(out, static_cast<uint64_t>(base) + offset)) {
        return static_cast<toff_t>(-1);
    }
    return static_cast<toff_t>(ftello(out.file));
}
int closeProc(thandle_t) { return 0; }  // finishOutput closes, checked
// The flush comes first so that fstat also counts bytes still in the stdio buffer. Any failure is
// reported as size 0.
toff_t sizeProc(thandle_t h) {
    std::FILE* f = outputOf(h).file;
    struct stat st {};
    if (!f || std::fflush(f) != 0 || fstat(fileno(f), &st) != 0) return 0;
    return static_cast<toff_t>(st.st_size);
}
// Returning 0 declines memory mapping, so libtiff goes through readProc instead and unmapProc has
// nothing to undo.
int mapProc(thandle_t, void**, toff_t*) { return 0; }
void unmapProc(thandle_t, void*, toff_t) {}

// T sets the sample depth and has to match the BITSPERSAMPLE tag already set. Rows go top to
// bottom, as compressed strips must be written in order.
template <typename T>
bool writeTiffRows(TIFF* tif, const host::PixelRows& image) {
    RowLevels<T> levels(image, false);
    for (int32_t y = 0; y < image.height; ++y) {
        // The predictor may difference the row in place; it is rebuilt for every row anyway.
        if (TIFFWriteScanline(tif, const_cast<T*>(levels.row(y)), static_cast<uint32_t>(y), 0) < 0)
            return false;
    }
    return true;
}

}  // namespace

// Reads tags only, no pixels, and applies no size check; the size returned is the shown one.
ImageInfo tiffInfo(const std::string& path) {
    TiffMessages messages;
    const TiffHandle tif = openTiff(path, messages);
    return shownInfo(tiffLayout(tif.get()));
}

Image readTiff(const std::string& path, const SizeCheck& check) {
    TiffMessages messages;  // reading stops at the first error libtiff reports, even one it carries on from
    const TiffHandle tif = openTiff(path, messages);
    const TiffLayout layout = tiffLayout(tif.get());
    // The caller's check sees the shown size and runs before any pixel memory is reserved.
    check(shownInfo(layout));
    const bool plain = plainScanlines(tif.get(), layout);
    checkLayoutBeforeReading(tif.get(), layout, plain, path);
    // This has to come after the layout check and before either reader, because both fail on any
    // recorded message.
    messages.firstError.clear();  // what opening complained of and survived is not the pixels' fault
    Image image;
    // These are the stored dimensions, which the readers need; oriented swaps them at the end
    // where required.
    image.width = layout.info.width;
    image.height = layout.info.height;
    if (plain) {
        readScanlines(tif.get(), layout, image, messages, path);
        // Only the plain route needs this here, as readThroughRgba has already divided alpha out,
        // and doing it twice would brighten the colours.
        if (layout.associatedAlpha) unpremultiply(image);
    } else {
        readThroughRgba(tif.get(), layout, image, messages, path);
    }
    return oriented(std::move(image), layout.orientation);
}

void writeTiff(const std::string& path, const host::PixelRows& image, int bits) {
    // Declared before the handle so that it is destroyed after it: closing the handle may still
    // write through this object.
    CheckedOutput out(path);
    TiffMessages messages;
    auto options = quietOptions(messages);
    TiffHandle tif(TIFFClientOpenExt(path.c_str(), "w", &out, readProc, writeProc, seekProc, closeProc,
                                     sizeProc, mapProc, unmapProc, options.get()));
    if (!tif) failOutput(out, reasonOr(messages, "cannot start the TIFF file"));
    // Any value other than 8 writes 16-bit samples.
    const uint16_t bitDepth = bits == 8 ? 8 : 16;
    const uint16_t straightAlpha = EXTRASAMPLE_UNASSALPHA;
    TIFF* t = tif.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.height));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bitDepth);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &straightAlpha);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    // The compression must be set before the predictor, whose tag libtiff knows only once a codec
    // that supports it is chosen.
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    // The default strip size is worked out from the scanline size, so width, samples and bit depth
    // have to be set by now.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    const bool rows = bitDepth == 16 ? writeTiffRows<uint16_t>(t, image) : writeTiffRows<uint8_t>(t, image);
    // An explicit flush writes the last strip and the directory and returns a result, which
    // TIFFClose does not.
    const bool flushed = rows && TIFFFlush(t);
    // The handle is closed before finishOutput, while the output can still take writes. Errors
    // raised by closing land in messages and are caught by the second test below.
    tif.reset();
    if (!flushed) failOutput(out, reasonOr(messages, "write failed"));
    if (!messages.firstError.empty()) failOutput(out, messages.firstError);
    finishOutput(out);
}

}  // namespace vorlen::scene
