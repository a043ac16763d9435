// The file formats behind image_io.h, one file each (png_file.cpp, tiff_file.cpp, exr_file.cpp,
// jpeg_file.cpp). Readers hand the header's size to `check` before they allocate any pixels, so
// a small file declaring a huge image costs nothing. Every failure is an InputError with the
// codec's reason on one line; no codec prints anything itself.
#pragma once

#include <functional>
#include <string>

#include "scene/image_io.h"

namespace vorlen::scene {

using SizeCheck = std::function<void(const ImageInfo&)>;

// 8-bit files come back as their levels (never as a whole image of floats), others as floats.
ImageInfo pngInfo(const std::string& path);
host::StillPixels readPng(const std::string& path, const SizeCheck& check);
// `spread`: threads that may compress strips of rows at once (the bytes never depend on it).
void writePng(const std::string& path, const host::PixelRows& image, int bits, const SpreadWork& spread = {});

ImageInfo tiffInfo(const std::string& path);
Image readTiff(const std::string& path, const SizeCheck& check);
void writeTiff(const std::string& path, const host::PixelRows& image, int bits);

ImageInfo exrInfo(const std::string& path);
Image readExr(const std::string& path, const SizeCheck& check);
void writeExr(const std::string& path, const host::PixelRows& image);

ImageInfo jpegInfo(const std::string& path);
host::StillPixels readJpeg(const std::string& path, const SizeCheck& check);
void writeJpeg(const std::string& path, const host::PixelRows& image);

// "cannot read image PATH: reason"
[[noreturn]] void failRead(const std::string& path, const std::string& reason);

}  // namespace vorlen::scene
