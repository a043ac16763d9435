// Image files through OpenImageIO. Images in memory are the reference host's: straight
// (not premultiplied) RGBA floats, nominally 0..1, rows top to bottom.
#pragma once

#include <string>
#include <vector>

#include "host/images.h"

namespace vorlen::cli {

using host::Image;

// Grey, grey+alpha, RGB and RGBA files become RGBA (opaque when the file has no alpha).
// Throws InputError for a missing or unreadable file.
Image readImage(const std::string& path);

// The extension picks the format. bits is the render's depth (8, 16 or 32): PNG and TIFF
// store 8 or 16 bits (32 is stored as 16), EXR always float, JPEG always 8 bits without
// alpha (composited over black). Throws InputError when the format is unknown or the
// file cannot be written.
void writeImage(const std::string& path, const Image& image, int bits);

// Throws InputError unless the extension names a format writeImage can produce.
void checkWritableFormat(const std::string& path);

// The image scaled to width x height (a filtered resize).
Image resizeImage(const Image& image, int width, int height);

// A grid of the given frames over a dark background, each scaled to cellWidth.
void writeContactSheet(const std::vector<std::string>& framePaths, const std::string& outPath, int columns,
                       int cellWidth);

}  // namespace vorlen::cli
