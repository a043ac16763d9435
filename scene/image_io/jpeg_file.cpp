// JPEG through libjpeg-turbo: 8-bit RGB (quality 95) written colour-over-black, grey or RGB
// read. Errors keep the library's message and jump back out. On reading, a warning is an error
// too: libjpeg warns about a file cut short or corrupt data and fills the rest with grey, which
// would pass a damaged frame for a whole one. The functions that set the jump point hold no C++
// objects, so nothing is skipped.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "scene/image_io/checked_file.h"
#include "scene/image_io/image_formats.h"
#include "scene/image_io/pixel_rows.h"

namespace vorlen::scene {
namespace {

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = "";
};

[[noreturn]] void onJpegError(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

void onJpegMessage(j_common_ptr) {}  // nothing is printed

// Level -1 is a warning (damaged data: a premature end, extraneous bytes, a bad marker); higher
// levels are trace messages.
void onJpegWarningAsError(j_common_ptr info, int level) {
    if (level < 0) onJpegError(info);
}

void quietErrors(JpegErrors& errors, bool warningsFail) {
    jpeg_std_error(&errors.manager);
    errors.manager.error_exit = onJpegError;
    errors.manager.output_message = onJpegMessage;
    if (warningsFail) errors.manager.emit_message = onJpegWarningAsError;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// ---- Reading ----

struct JpegRead {
    JpegErrors errors;
    jpeg_decompress_struct info{};
    bool created = false;
    ~JpegRead() {
        if (created) jpeg_destroy_decompress(&info);
    }
};

// Reads the header and starts decompression to grey or RGB; false with the message on failure.
bool startJpegRead(JpegRead& r, std::FILE* file) {
    quietErrors(r.errors, true);
    r.info.err = &r.errors.manager;
    if (setjmp(r.errors.jump)) return false;
    jpeg_create_decompress(&r.info);
    r.created = true;
    jpeg_stdio_src(&r.info, file);
    jpeg_read_header(&r.info, TRUE);
    if (r.info.jpeg_color_space == JCS_CMYK || r.info.jpeg_color_space == JCS_YCCK) {
        std::snprintf(r.errors.message, sizeof r.errors.message, "CMYK JPEG files are not supported");
        return false;
    }
    r.info.out_color_space = r.info.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_calc_output_dimensions(&r.info);
    return true;
}

// The levels grow with the rows decoded, so a small damaged file that declares a huge image
// fails at its first bad row without the whole image's memory ever being taken: the room is
// reserved (address space only) and each row is made as it is decoded.
bool readJpegRows(JpegRead& r, std::vector<uint8_t>& levels, unsigned char* row) {
    levels.reserve(static_cast<size_t>(r.info.output_width) * r.info.output_height * 4);
    if (setjmp(r.errors.jump)) return false;
    jpeg_start_decompress(&r.info);
    JSAMPROW rows[1] = {row};
    const size_t width = r.info.output_width;
    while (r.info.output_scanline < r.info.output_height) {
        const size_t y = r.info.output_scanline;
        jpeg_read_scanlines(&r.info, rows, 1);
        levels.resize((y + 1) * width * 4);
        samplesToLevels(row, r.info.output_components, levels.data() + y * width * 4,
                        static_cast<int>(width));
    }
    jpeg_finish_decompress(&r.info);
    return true;
}

std::unique_ptr<std::FILE, FileCloser> openJpeg(const std::string& path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) failRead(path, "cannot open the file");
    return file;
}

ImageInfo infoOf(const JpegRead& r) {
    return {static_cast<int32_t>(r.info.output_width), static_cast<int32_t>(r.info.output_height),
            r.info.out_color_space == JCS_GRAYSCALE ? 1 : 3};
}

// ---- Writing ----

struct JpegWrite {
    JpegErrors errors;
    jpeg_compress_struct info{};
    bool created = false;
    unsigned char* encoded = nullptr;
    unsigned long encodedSize = 0;
    ~JpegWrite() {
        if (created) jpeg_destroy_compress(&info);
        std::free(encoded);
    }
};

bool startJpegWrite(JpegWrite& w, const host::PixelRows& image) {
    quietErrors(w.errors, false);
    w.info.err = &w.errors.manager;
    if (setjmp(w.errors.jump)) return false;
    jpeg_create_compress(&w.info);
    w.created = true;
    jpeg_mem_dest(&w.info, &w.encoded, &w.encodedSize);
    w.info.image_width = static_cast<JDIMENSION>(image.width);
    w.info.image_height = static_cast<JDIMENSION>(image.height);
    w.info.input_components = 3;
    w.info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&w.info);
    jpeg_set_quality(&w.info, 95, TRUE);
    jpeg_start_compress(&w.info, TRUE);
    return true;
}

bool writeJpegRow(JpegWrite& w, unsigned char* row) {
    if (setjmp(w.errors.jump)) return false;
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(&w.info, rows, 1);
    return true;
}

bool finishJpegWrite(JpegWrite& w) {
    if (setjmp(w.errors.jump)) return false;
    jpeg_finish_compress(&w.info);
    return true;
}

}  // namespace

ImageInfo jpegInfo(const std::string& path) {
    const auto file = openJpeg(path);
    JpegRead r;
    if (!startJpegRead(r, file.get())) failRead(path, r.errors.message);
    return infoOf(r);
}

host::StillPixels readJpeg(const std::string& path, const SizeCheck& check) {
    const auto file = openJpeg(path);
    JpegRead r;
    if (!startJpegRead(r, file.get())) failRead(path, r.errors.message);
    const ImageInfo info = infoOf(r);
    check(info);
    host::StillPixels pixels;
    pixels.form = host::StillPixels::Form::Levels8;
    pixels.width = info.width;
    pixels.height = info.height;
    std::vector<unsigned char> row(static_cast<size_t>(info.width) * info.channels);
    if (!readJpegRows(r, pixels.levels, row.data())) failRead(path, r.errors.message);
    return pixels;
}

void writeJpeg(const std::string& path, const host::PixelRows& image) {
    CheckedOutput out(path);
    JpegWrite w;
    if (!startJpegWrite(w, image)) failOutput(out, w.errors.message);
    RowLevels<uint8_t> levels(image, true);
    for (int32_t y = 0; y < image.height; ++y) {
        if (!writeJpegRow(w, const_cast<uint8_t*>(levels.row(y)))) failOutput(out, w.errors.message);
    }
    if (!finishJpegWrite(w)) failOutput(out, w.errors.message);
    writeBytes(out, w.encoded, w.encodedSize);
    finishOutput(out);
}

}  // namespace vorlen::scene
