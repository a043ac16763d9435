// PNG through libpng. Its errors arrive through a handler that keeps the message and jumps
// back out; the functions that set the jump point hold no C++ objects, so nothing is skipped.
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "scene/image_io/checked_file.h"
#include "scene/image_io/image_formats.h"
#include "scene/image_io/pixel_rows.h"
#include "scene/image_io/png_rows.h"

namespace vorlen::scene {
namespace {

struct PngErrors {
    char message[256] = "";
};

[[noreturn]] void onPngError(png_structp png, png_const_charp text) {
    auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
    std::snprintf(errors->message, sizeof errors->message, "%s", text);
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}  // recoverable: the image still reads

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// ---- Reading ----

struct PngRead {
    PngErrors errors;
    png_structp png = nullptr;
    png_infop info = nullptr;
    ImageInfo header;
    int bitDepth = 8;
    ~PngRead() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// Reads the header and sets the transforms to 8- or 16-bit grey, grey+alpha, RGB or RGBA.
bool readPngHeader(PngRead& r, std::FILE* file) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_init_io(r.png, file);
    png_read_info(r.png, r.info);
    png_set_expand(r.png);  // palette to RGB, low bit depths to 8, transparency to alpha
    png_set_swap(r.png);    // 16-bit samples in this machine's order
    png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);
    r.header = {static_cast<int32_t>(png_get_image_width(r.png, r.info)),
                static_cast<int32_t>(png_get_image_height(r.png, r.info)), png_get_channels(r.png, r.info)};
    r.bitDepth = png_get_bit_depth(r.png, r.info);
    return true;
}

// Damaged image data is an error, not the warning libpng makes of it by default (it would go on
// to fill every remaining row). Ancillary chunks keep libpng's leniency.
bool readPngRows(PngRead& r, png_bytepp rows) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_set_benign_errors(r.png, 0);
    png_read_image(r.png, rows);
    png_set_benign_errors(r.png, 1);
    png_read_end(r.png, nullptr);
    return true;
}

// One row at a time, each handed to `take` (which grows the decoded image by that row), so a
// small damaged file that declares a huge image fails at its first bad row without the whole
// image's memory ever taken. `row` is null: each row is read into the row `take` returns instead.
struct RowSink {
    png_bytep row = nullptr;                             // a row buffer reused for every row
    png_bytep (*place)(void* sink, size_t y) = nullptr;  // with no row buffer: where row y goes
    void (*take)(void* sink, size_t y, png_const_bytep row) = nullptr;  // after row y is read
    void* sink = nullptr;
};

bool readPngRowByRow(PngRead& r, const RowSink& to) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_set_benign_errors(r.png, 0);
    for (size_t y = 0; y < static_cast<size_t>(r.header.height); ++y) {
        const png_bytep row = to.row ? to.row : to.place(to.sink, y);
        png_read_row(r.png, row, nullptr);
        if (to.take) to.take(to.sink, y, row);
    }
    png_set_benign_errors(r.png, 1);
    png_read_end(r.png, nullptr);
    return true;
}

// The decoded image as the host holds it, grown row by row: the room is reserved (address space
// only) and each row is made as it is read. RGBA 8-bit rows are read in place; other layouts go
// through one row buffer, kept by the thread for the next frame, into levels or floats.
struct DecodedRows {
    host::StillPixels pixels;
    int channels = 4;
    size_t rowBytes = 0;

    static png_bytep placeLevels(void* self, size_t y) {
        auto& d = *static_cast<DecodedRows*>(self);
        d.pixels.levels.resize((y + 1) * d.rowBytes);
        return d.pixels.levels.data() + y * d.rowBytes;
    }
    static void takeLevels(void* self, size_t y, png_const_bytep row) {
        auto& d = *static_cast<DecodedRows*>(self);
        const size_t out = static_cast<size_t>(d.pixels.width) * 4;
        d.pixels.levels.resize((y + 1) * out);
        samplesToLevels(row, d.channels, d.pixels.levels.data() + y * out, d.pixels.width);
    }
    static void takeFloats(void* self, size_t y, png_const_bytep row) {
        auto& d = *static_cast<DecodedRows*>(self);
        const size_t width = static_cast<size_t>(d.pixels.width);
        d.pixels.floats.pixels.resize((y + 1) * width);
        samplesToRgba(reinterpret_cast<const uint16_t*>(row), d.channels, 1.0f / 65535.0f,
                      d.pixels.floats.pixels.data() + y * width, d.pixels.width);
    }
};

// The size the header chunk declares, read straight from the file: it is always the first chunk,
// so an absurd size is refused even when the rest of the file is missing.
ImageInfo declaredPngSize(const png_byte* bytes) {
    if (png_get_uint_32(bytes + 4) != 0x49484452) return {};  // "IHDR"
    return {static_cast<int32_t>(std::min<png_uint_32>(png_get_uint_32(bytes + 8), INT32_MAX)),
            static_cast<int32_t>(std::min<png_uint_32>(png_get_uint_32(bytes + 12), INT32_MAX)), 1};
}

// Opens the file after its signature; `declared` gets the header chunk's size.
FileHandle openPng(const std::string& path, ImageInfo& declared) {
    FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file) failRead(path, "cannot open the file");
    png_byte start[24] = {};
    const size_t got = std::fread(start, 1, sizeof start, file.get());
    if (got < 8 || png_sig_cmp(start, 0, 8) != 0) failRead(path, "not a PNG file");
    if (got == sizeof start) declared = declaredPngSize(start + 8);
    if (std::fseek(file.get(), 8, SEEK_SET) != 0) failRead(path, "cannot read the file");
    return file;
}

void startPngRead(PngRead& r, const std::string& path, std::FILE* file) {
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r.errors, onPngError, onPngWarning);
    if (r.png) r.info = png_create_info_struct(r.png);
    if (!r.png || !r.info) failRead(path, "out of memory");
    png_set_sig_bytes(r.png, 8);
    // Our own size check decides; libpng's default limits would refuse large images first.
    png_set_user_limits(r.png, 0x7fffffff, 0x7fffffff);
    if (!readPngHeader(r, file)) failRead(path, r.errors.message);
}

// ---- Writing ----

struct PngWrite {
    PngErrors errors;
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngWrite() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

void writeToOutput(png_structp png, png_bytep data, size_t size) {
    if (!writeBytes(*static_cast<CheckedOutput*>(png_get_io_ptr(png)), data, size))
        png_error(png, "write failed");
}

void flushNothing(png_structp) {}  // finishOutput flushes once at the end

bool writePngHeader(PngWrite& w, CheckedOutput& out, const host::PixelRows& image, int bitDepth) {
    if (setjmp(png_jmpbuf(w.png))) return false;
    png_set_write_fn(w.png, &out, writeToOutput, flushNothing);
    png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height),
                 bitDepth, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(w.png, w.info);
    return true;
}

bool writePngChunk(PngWrite& w, const char* name, const std::vector<uint8_t>& data) {
    if (setjmp(png_jmpbuf(w.png))) return false;
    png_write_chunk(w.png, reinterpret_cast<png_const_bytep>(name), data.data(), data.size());
    return true;
}

// The image data is compressed in strips of rows, each strip on its own (the strips spread over
// threads), and the strips' deflate streams joined into one zlib stream, as parallel gzip does:
// every strip but the last ends on a byte boundary (a sync flush), the checksum is combined from
// the strips'. Strip boundaries depend on the row size only, and each strip's coding on its own
// bytes only, so the file's bytes are the same on any number of threads. Rows are Paeth-filtered,
// then a dense strip is deflated by ISA-L's fastest level (a quarter of the time zlib takes even
// coding Huffman only, for a few percent more bytes) and a strip of runs by zlib's run-length
// coding (smaller there).
// ISA-L picks its vector code by the processor, so the bytes may differ between processors; the
// samples they decode to never do.
constexpr size_t kStripBytes = size_t{512} << 10;

struct Strip {
    std::vector<uint8_t> data;  // deflate bytes
    uLong adler = 1;
    size_t rawBytes = 0;
    std::string error;
};

// One row's file bytes (big-endian samples) behind the filter-type byte, filtered against `prior`
// (the row above's file bytes; null for the first row) by the PNG Paeth predictor of each byte
// from its left (a), up (b) and upper-left (c) neighbours. Without a row above the predictor is
// the left byte, and without a left one the byte above; the loop holds no branch, so it runs in
// vector lanes. Inlined into each build (png_rows.h), so each has its own copy of the loop.
[[gnu::always_inline]] inline void paethRowBody(const uint8_t* __restrict row,
                                                const uint8_t* __restrict prior, size_t bytes,
                                                size_t pixelBytes, uint8_t* __restrict out) {
    *out++ = 4;  // Paeth
    const size_t lead = std::min(pixelBytes, bytes);
    for (size_t i = 0; i < lead; ++i) out[i] = static_cast<uint8_t>(row[i] - (prior ? prior[i] : 0));
    if (!prior) {
        for (size_t i = lead; i < bytes; ++i) out[i] = static_cast<uint8_t>(row[i] - row[i - pixelBytes]);
        return;
    }
    for (size_t i = lead; i < bytes; ++i) {
        // In 16 bits (the sums stay within 3 * 255), eight lanes to a vector (sixteen in AVX2).
        const int16_t a = row[i - pixelBytes], b = prior[i], c = prior[i - pixelBytes];
        const int16_t pa = static_cast<int16_t>(std::abs(b - c)), pb = static_cast<int16_t>(std::abs(a - c)),
                      pc = static_cast<int16_t>(std::abs(a + b - 2 * c));
        const int16_t predicted = (pa <= pb) & (pa <= pc) ? a : pb <= pc ? b : c;
        out[i] = static_cast<uint8_t>(row[i] - predicted);
    }
}

// Row y as file bytes (`count` of them): RGBA levels, 16-bit samples big-endian.
template <typename T>
void fileRow(const host::PixelRows& image, RowLevels<T>& levels, int32_t y, uint8_t* bytes, size_t count) {
    if constexpr (sizeof(T) == 1) {
        if (image.readLevels8) return image.readLevels8(y, bytes);
        std::copy_n(levels.row(y), count, bytes);
    } else {
        const T* row = levels.row(y);
        for (size_t i = 0; i < count / 2; ++i) {
            bytes[2 * i] = static_cast<uint8_t>(row[i] >> 8);
            bytes[2 * i + 1] = static_cast<uint8_t>(row[i] & 0xff);
        }
    }
}

// The share of bytes equal to the byte before them.
double repeatShare(const uint8_t* bytes, size_t size) {
    size_t repeats = 0;
    for (size_t start = 1; start < size; start += 65535) {  // counts in 16 bits vectorise
        uint16_t count = 0;
        for (size_t i = start, end = std::min(size, start + 65535); i < end; ++i)
            count = static_cast<uint16_t>(count + (bytes[i] == bytes[i - 1]));
        repeats += count;
    }
    return size > 1 ? static_cast<double>(repeats) / static_cast<double>(size - 1) : 1.0;
}

// Below this share of filtered bytes equal to the byte before (dense content: noise, smooth
// colour), a strip is deflated by ISA-L; above it (runs: transparency, flat colour) by zlib's
// run-length coding, which codes runs smaller. (ISA-L's bytes for strips of long runs were also
// seen to differ with the thread that coded them, which would break the same file on any
// thread count.)
constexpr double kRunShareForRunLength = 0.58;

// A thread's compressors and buffers, kept for the thread's life: threads that write frame after
// frame set them up once.
struct StripScratch {
    z_stream runLength{};
    bool runLengthReady = false;
    std::vector<uint8_t> prior, plain, filtered, out;
    std::vector<uint8_t> matchState = std::vector<uint8_t>(ISAL_DEF_LVL1_DEFAULT);  // ISA-L's tables
    StripScratch() = default;
    StripScratch(const StripScratch&) = delete;
    StripScratch& operator=(const StripScratch&) = delete;
    ~StripScratch() {
        if (runLengthReady) deflateEnd(&runLength);
    }
};

// Deflates `in` into `out` (grown as needed) as one piece of a stream: ending on a byte boundary
// (a sync flush), or, for the last piece, the stream's final block. Returns the bytes written, or
// 0 when the compressor fails. Each piece starts from cleared tables and room that depends on the
// input's size only, so the bytes never depend on what the thread compressed before.
size_t deflateDense(std::vector<uint8_t>& matchState, uint8_t* in, size_t size, bool last,
                    std::vector<uint8_t>& out) {
    std::fill(matchState.begin(), matchState.end(), uint8_t{0});
    isal_zstream z{};
    isal_deflate_init(&z);
    z.level = 1;
    z.level_buf = matchState.data();
    z.level_buf_size = static_cast<uint32_t>(matchState.size());
    z.next_in = in;
    z.avail_in = static_cast<uint32_t>(size);
    z.end_of_stream = last ? 1 : 0;
    z.flush = last ? NO_FLUSH : SYNC_FLUSH;
    size_t room = size + size / 8 + 1024, written = 0;
    for (;;) {
        if (out.size() < room) out.resize(room);
        z.next_out = out.data() + written;
        z.avail_out = static_cast<uint32_t>(room - written);
        if (isal_deflate(&z) != COMP_OK) return 0;
        written = room - z.avail_out;
        const bool done = last ? z.internal_state.state == ZSTATE_END
                               : z.avail_in == 0 && z.internal_state.state == ZSTATE_NEW_HDR;
        if (done) return written;
        if (z.avail_out > 0) return 0;  // stopped with room left: not a state it may end in
        room *= 2;
    }
}

// The same through zlib's run-length coding.
size_t deflateRuns(StripScratch& s, uint8_t* in, size_t size, bool last) {
    z_stream& z = s.runLength;
    if (s.runLengthReady ? deflateReset(&z) != Z_OK
                         : deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 9, Z_RLE) != Z_OK)
        return 0;
    s.runLengthReady = true;
    const size_t bound = deflateBound(&z, static_cast<uLong>(size)) + 16;
    if (s.out.size() < bound) s.out.resize(bound);
    z.next_in = in;
    z.avail_in = static_cast<uInt>(size);
    z.next_out = s.out.data();
    z.avail_out = static_cast<uInt>(s.out.size());
    const int err = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    const bool done = last ? err == Z_STREAM_END : err == Z_OK && z.avail_in == 0 && z.avail_out > 0;
    return done ? s.out.size() - z.avail_out : 0;
}

// The strip's rows are read once, each into its line's place after the filter-type byte, and
// Paeth-filtered from there: each row's row above is the one before it.
template <typename T>
void compressStrip(const host::PixelRows& image, int32_t first, int32_t end, bool last, Strip& strip) {
    thread_local StripScratch s;
    const size_t pixelBytes = 4 * sizeof(T);
    const size_t rowBytes = pixelBytes * static_cast<size_t>(image.width), lineBytes = rowBytes + 1;
    const size_t size = lineBytes * static_cast<size_t>(end - first);
    RowLevels<T> levels(image, false);
    const PaethRow filterRow = paethRowHere();
    s.prior.resize(rowBytes);
    s.plain.resize(size);
    s.filtered.resize(size);
    if (first > 0) fileRow(image, levels, first - 1, s.prior.data(), rowBytes);
    for (int32_t y = first; y < end; ++y) {
        const size_t at = lineBytes * static_cast<size_t>(y - first);
        uint8_t* line = s.plain.data() + at;
        fileRow(image, levels, y, line + 1, rowBytes);
        const uint8_t* above = y > first ? line + 1 - lineBytes : y > 0 ? s.prior.data() : nullptr;
        filterRow(line + 1, above, rowBytes, pixelBytes, s.filtered.data() + at);
    }
    strip.rawBytes = size;
    strip.adler = libdeflate_adler32(1, s.filtered.data(), size);
    const size_t written = repeatShare(s.filtered.data(), size) < kRunShareForRunLength
                               ? deflateDense(s.matchState, s.filtered.data(), size, last, s.out)
                               : deflateRuns(s, s.filtered.data(), size, last);
    if (written == 0) {
        strip.error = "compression failed";
        return;
    }
    strip.data.assign(s.out.data(), s.out.data() + written);
}

template <typename T>
void compressStrips(const host::PixelRows& image, const SpreadWork& spread, std::vector<Strip>& strips) {
    const size_t rowBytes = 4 * sizeof(T) * static_cast<size_t>(image.width) + 1;
    const int32_t rows = static_cast<int32_t>(std::max<size_t>(1, kStripBytes / rowBytes));
    const int32_t count = std::max(1, (image.height + rows - 1) / rows);
    strips.resize(static_cast<size_t>(count));
    for (Strip& s : strips) s.error.clear();  // each strip's bytes are replaced, their room kept
    const auto piece = [&](int32_t k) {
        try {
            compressStrip<T>(image, k * rows, std::min(image.height, (k + 1) * rows), k + 1 == count,
                             strips[static_cast<size_t>(k)]);
        } catch (const std::bad_alloc&) {
            strips[static_cast<size_t>(k)].error = "out of memory";
        }
    };
    if (spread && count > 1)
        spread(count, piece);
    else
        for (int32_t k = 0; k < count; ++k) piece(k);
}

// The strips as image data chunks, one per strip (so no chunk nears the format's 2 GB limit, whatever
// the image's size): the zlib header before the first strip, the checksum combined from the strips'
// after the last.
bool writeImageData(PngWrite& w, const std::vector<Strip>& strips) {
    if (setjmp(png_jmpbuf(w.png))) return false;
    // Deflate with a 32 KiB window, no dictionary, the fastest-level hint.
    const png_byte header[2] = {0x78, 0x01};
    uLong adler = 1;
    for (size_t k = 0; k < strips.size(); ++k) {
        const Strip& s = strips[k];
        const bool first = k == 0, last = k + 1 == strips.size();
        adler = adler32_combine(adler, s.adler, static_cast<z_off_t>(s.rawBytes));
        const size_t size = s.data.size() + (first ? sizeof header : 0) + (last ? 4 : 0);
        png_write_chunk_start(w.png, reinterpret_cast<png_const_bytep>("IDAT"),
                              static_cast<png_uint_32>(size));
        if (first) png_write_chunk_data(w.png, header, sizeof header);
        png_write_chunk_data(w.png, s.data.data(), s.data.size());
        if (last) {
            png_byte trailer[4];
            png_save_uint_32(trailer, static_cast<png_uint_32>(adler));
            png_write_chunk_data(w.png, trailer, sizeof trailer);
        }
        png_write_chunk_end(w.png);
    }
    return true;
}

}  // namespace

void paethRowBaseline(const uint8_t* __restrict row, const uint8_t* __restrict prior, size_t bytes,
                      size_t pixelBytes, uint8_t* __restrict out) {
    paethRowBody(row, prior, bytes, pixelBytes, out);
}

__attribute__((target("avx2"))) void paethRowAvx2(const uint8_t* __restrict row,
                                                  const uint8_t* __restrict prior, size_t bytes,
                                                  size_t pixelBytes, uint8_t* __restrict out) {
    paethRowBody(row, prior, bytes, pixelBytes, out);
}

bool avx2PaethRunsHere() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

PaethRow paethRowHere() {
    static const PaethRow chosen = avx2PaethRunsHere() ? paethRowAvx2 : paethRowBaseline;
    return chosen;
}

ImageInfo pngInfo(const std::string& path) {
    ImageInfo declared;
    FileHandle file = openPng(path, declared);
    PngRead r;
    startPngRead(r, path, file.get());
    return r.header;
}

host::StillPixels readPng(const std::string& path, const SizeCheck& check) {
    ImageInfo declared;
    FileHandle file = openPng(path, declared);
    if (declared.width > 0 && declared.height > 0) check(declared);
    PngRead r;
    startPngRead(r, path, file.get());
    check(r.header);
    const size_t rowBytes = png_get_rowbytes(r.png, r.info);
    const size_t width = static_cast<size_t>(r.header.width), height = static_cast<size_t>(r.header.height);
    DecodedRows d;
    d.pixels.width = r.header.width;
    d.pixels.height = r.header.height;
    d.channels = r.header.channels;
    d.rowBytes = rowBytes;
    thread_local std::vector<png_byte> rowBuffer;
    RowSink to;
    to.sink = &d;
    const bool levelsInPlace = r.bitDepth == 8 && r.header.channels == 4;
    if (levelsInPlace) {
        d.pixels.form = host::StillPixels::Form::Levels8;
        d.pixels.levels.reserve(rowBytes * height);
        to.place = DecodedRows::placeLevels;
    } else if (r.bitDepth == 8) {
        d.pixels.form = host::StillPixels::Form::Levels8;
        d.pixels.levels.reserve(width * 4 * height);
        to.take = DecodedRows::takeLevels;
    } else {
        d.pixels.form = host::StillPixels::Form::Floats;
        d.pixels.floats.width = r.header.width;
        d.pixels.floats.height = r.header.height;
        d.pixels.floats.pixels.reserve(width * height);
        to.take = DecodedRows::takeFloats;
    }
    if (png_get_interlace_type(r.png, r.info) == PNG_INTERLACE_NONE) {
        if (!levelsInPlace) {
            rowBuffer.resize(rowBytes);
            to.row = rowBuffer.data();
        }
        if (!readPngRowByRow(r, to)) failRead(path, r.errors.message);
        return std::move(d.pixels);
    }
    // Interlaced: every pass visits every row, so the whole image is read at once, then taken.
    std::vector<png_byte> samples(rowBytes * height);
    std::vector<png_bytep> rows(height);
    for (size_t y = 0; y < rows.size(); ++y) rows[y] = samples.data() + y * rowBytes;
    if (!readPngRows(r, rows.data())) failRead(path, r.errors.message);
    if (levelsInPlace) {
        d.pixels.levels = std::move(samples);  // already RGBA levels, row after row
        return std::move(d.pixels);
    }
    for (size_t y = 0; y < height; ++y) to.take(&d, y, rows[y]);
    return std::move(d.pixels);
}

void writePng(const std::string& path, const host::PixelRows& image, int bits, const SpreadWork& spread) {
    CheckedOutput out(path);
    PngWrite w;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w.errors, onPngError, onPngWarning);
    if (w.png) w.info = png_create_info_struct(w.png);
    if (!w.png || !w.info) failOutput(out, "out of memory");
    const int bitDepth = bits == 8 ? 8 : 16;
    if (!writePngHeader(w, out, image, bitDepth)) failOutput(out, w.errors.message);
    // Kept by the writing thread: a frame's strips reuse the last frame's room (no fresh pages).
    thread_local std::vector<Strip> strips;
    if (bitDepth == 16)
        compressStrips<uint16_t>(image, spread, strips);
    else
        compressStrips<uint8_t>(image, spread, strips);
    for (const Strip& s : strips)
        if (!s.error.empty()) failOutput(out, s.error);
    if (!writeImageData(w, strips) || !writePngChunk(w, "IEND", {})) failOutput(out, w.errors.message);
    finishOutput(out);
}

}  // namespace vorlen::scene
