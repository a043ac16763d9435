// Image files (PNG, TIFF, EXR, JPEG) through their format libraries. Images in memory are the
// reference host's: straight (not premultiplied) RGBA floats, nominally 0..1, rows top to bottom.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/images.h"

namespace vorlen::scene {

using host::Image;

// What a file's header declares, read without its pixels.
struct ImageInfo {
    int32_t width = 0;
    int32_t height = 0;
    int channels = 0;
};

// Bytes an image of this size takes once loaded (straight RGBA floats).
uint64_t loadedImageBytes(int64_t width, int64_t height);

// Throws InputError when an image of this size is above the limits for one image (checked
// before anything is allocated): "image too large: SUBJECT W x H pixels (...)". Subject: "f.png
// declares", "layer 'Glow' is".
void checkImageSize(const std::string& subject, int64_t width, int64_t height);

// Runs piece(i) for every i in [0, count), on whatever threads the caller has, returning when all
// are done. Pieces never depend on the thread that runs them.
using SpreadWork = std::function<void(int32_t count, const std::function<void(int32_t)>& piece)>;

// The header only; throws InputError for a missing, unreadable or unknown file.
ImageInfo readImageInfo(const std::string& path);

// Grey, grey+alpha, RGB and RGBA files become RGBA (opaque when the file has no alpha).
// Throws InputError for a missing or unreadable file, or one whose declared size is above
// the limits (checked before any pixel memory is taken).
Image readImage(const std::string& path);

// The same pixels as readImage, held as the reference host holds a still layer: 8-bit PNG and
// JPEG files as their levels, so a large image never exists as floats (a quarter of the memory).
host::StillPixels readStill(const std::string& path);

// The extension picks the format. bits is the render's depth (8, 16 or 32): PNG and TIFF
// store 8 or 16 bits (32 is stored as 16), EXR always float, JPEG always 8 bits without
// alpha (composited over black). Writes exactly `path`, checked to the end; the same image
// gives the same bytes on every run. Throws InputError when the format is unknown or the
// file cannot be written (a partial file is removed).
// `spread`, when given, runs the encoder's pieces on threads the caller lends (PNG compresses strips
// of rows at once); the bytes never depend on it.
void writeImage(const std::string& path, const host::PixelRows& image, int bits,
                const SpreadWork& spread = {});
void writeImage(const std::string& path, const Image& image, int bits);

// Throws InputError unless the extension names a format writeImage can produce.
void checkWritableFormat(const std::string& path);

// The image scaled to width x height (a filtered resize of premultiplied colour).
Image resizeImage(const Image& image, int width, int height);

// A frame's straight colour over an opaque background.
Image overBackground(const Image& frame, host::Rgba background);

// Copies `cell` into `sheet` with its top left at (left, top), clipped to the sheet.
void paste(Image& sheet, const Image& cell, int32_t left, int32_t top);

// A grid of the given frames over a dark background, each scaled to cellWidth.
void writeContactSheet(const std::vector<std::string>& framePaths, const std::string& outPath, int columns,
                       int cellWidth);

}  // namespace vorlen::scene
