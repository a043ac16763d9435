// TIFF through libtiff. Messages reach per-file handlers (never the process-wide ones, which
// frames written on several threads would share), and writes go through CheckedOutput.
#include <sys/stat.h>
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <vector>

#include "scene/image_io/checked_file.h"
#include "scene/image_io/image_formats.h"
#include "scene/image_io/pixel_rows.h"

namespace vorlen::scene {
namespace {

struct TiffMessages {
    std::string firstError;
};

int onTiffError(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto* messages = static_cast<TiffMessages*>(user);
    if (messages->firstError.empty()) {
        char text[256];
        std::vsnprintf(text, sizeof text, format, args);
        messages->firstError = module && *module ? std::string(module) + ": " + text : text;
    }
    return 1;  // handled: nothing is printed
}

int onTiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct OptionsFree {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};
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
    ImageInfo info;
    uint16_t bits = 8, sampleFormat = SAMPLEFORMAT_UINT, photometric = PHOTOMETRIC_RGB;
    uint16_t planar = PLANARCONFIG_CONTIG;
    bool associatedAlpha = false;
};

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
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount > 0)
        l.associatedAlpha = extra[0] == EXTRASAMPLE_ASSOCALPHA;
    l.info = {static_cast<int32_t>(std::min<uint32_t>(w, INT32_MAX)),
              static_cast<int32_t>(std::min<uint32_t>(h, INT32_MAX)), samples};
    return l;
}

// Grey or RGB scanlines of 8/16-bit integers or 32-bit floats, the layouts read sample by sample.
bool plainScanlines(TIFF* tif, const TiffLayout& l) {
    const bool kind = (l.bits == 8 || l.bits == 16) ? l.sampleFormat == SAMPLEFORMAT_UINT
                      : l.bits == 32                ? l.sampleFormat == SAMPLEFORMAT_IEEEFP
                                                    : false;
    const bool colour = l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_RGB;
    return kind && colour && !TIFFIsTiled(tif) && l.planar == PLANARCONFIG_CONTIG &&
           (l.photometric == PHOTOMETRIC_RGB) == (l.info.channels >= 3);
}

void unpremultiply(Image& image) {
    for (host::Rgba& p : image.pixels)
        if (p.a > 0.0f && p.a < 1.0f) p = {p.r / p.a, p.g / p.a, p.b / p.a, p.a};
}

void readScanlines(TIFF* tif, const TiffLayout& l, Image& image, const TiffMessages& messages,
                   const std::string& path) {
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tif)));
    const size_t needed = static_cast<size_t>(image.width) * l.info.channels * (l.bits / 8);
    if (row.size() < needed) failRead(path, "inconsistent scanline size");
    for (int32_t y = 0; y < image.height; ++y) {
        if (TIFFReadScanline(tif, row.data(), static_cast<uint32_t>(y), 0) < 0)
            failRead(path, reasonOr(messages, "cannot read its pixels"));
        host::Rgba* out = &image.at(0, y);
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

// Any other layout (palette, tiles, CMYK, ...) through libtiff's 8-bit RGBA reader, which
// premultiplies alpha.
void readThroughRgba(TIFF* tif, Image& image, const TiffMessages& messages, const std::string& path) {
    std::vector<uint32_t> raster(image.pixels.size());
    if (!TIFFReadRGBAImageOriented(tif, static_cast<uint32_t>(image.width),
                                   static_cast<uint32_t>(image.height), raster.data(), ORIENTATION_TOPLEFT,
                                   0))
        failRead(path, reasonOr(messages, "unsupported TIFF layout"));
    for (size_t i = 0; i < raster.size(); ++i) {
        const uint32_t p = raster[i];
        const float s = 1.0f / 255.0f;
        image.pixels[i] = {TIFFGetR(p) * s, TIFFGetG(p) * s, TIFFGetB(p) * s, TIFFGetA(p) * s};
    }
    unpremultiply(image);
}

TiffHandle openTiff(const std::string& path, TiffMessages& messages) {
    auto options = quietOptions(messages);
    TiffHandle tif(TIFFOpenExt(path.c_str(), "r", options.get()));
    if (!tif) failRead(path, reasonOr(messages, "not a TIFF file"));
    return tif;
}

// ---- Writing through CheckedOutput ----

CheckedOutput& outputOf(thandle_t h) { return *static_cast<CheckedOutput*>(h); }

tmsize_t writeProc(thandle_t h, void* data, tmsize_t size) {
    return writeBytes(outputOf(h), data, static_cast<size_t>(size)) ? size : -1;
}
tmsize_t readProc(thandle_t h, void* data, tmsize_t size) {
    if (!outputOf(h).file) return -1;
    return static_cast<tmsize_t>(std::fread(data, 1, static_cast<size_t>(size), outputOf(h).file));
}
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
toff_t sizeProc(thandle_t h) {
    std::FILE* f = outputOf(h).file;
    struct stat st {};
    if (!f || std::fflush(f) != 0 || fstat(fileno(f), &st) != 0) return 0;
    return static_cast<toff_t>(st.st_size);
}
int mapProc(thandle_t, void**, toff_t*) { return 0; }
void unmapProc(thandle_t, void*, toff_t) {}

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

ImageInfo tiffInfo(const std::string& path) {
    TiffMessages messages;
    const TiffHandle tif = openTiff(path, messages);
    return tiffLayout(tif.get()).info;
}

Image readTiff(const std::string& path, const SizeCheck& check) {
    TiffMessages messages;
    const TiffHandle tif = openTiff(path, messages);
    const TiffLayout layout = tiffLayout(tif.get());
    check(layout.info);
    Image image = host::makeImage(layout.info.width, layout.info.height);
    if (plainScanlines(tif.get(), layout)) {
        readScanlines(tif.get(), layout, image, messages, path);
        if (layout.associatedAlpha) unpremultiply(image);
    } else {
        readThroughRgba(tif.get(), image, messages, path);
    }
    return image;
}

void writeTiff(const std::string& path, const host::PixelRows& image, int bits) {
    CheckedOutput out(path);
    TiffMessages messages;
    auto options = quietOptions(messages);
    TiffHandle tif(TIFFClientOpenExt(path.c_str(), "w", &out, readProc, writeProc, seekProc, closeProc,
                                     sizeProc, mapProc, unmapProc, options.get()));
    if (!tif) failOutput(out, reasonOr(messages, "cannot start the TIFF file"));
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
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    const bool rows = bitDepth == 16 ? writeTiffRows<uint16_t>(t, image) : writeTiffRows<uint8_t>(t, image);
    const bool flushed = rows && TIFFFlush(t);
    tif.reset();
    if (!flushed) failOutput(out, reasonOr(messages, "write failed"));
    if (!messages.firstError.empty()) failOutput(out, messages.firstError);
    finishOutput(out);
}

}  // namespace vorlen::scene
