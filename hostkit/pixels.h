// 8-bit straight RGBA frames (rows top first, no padding), as frei0r and OBS hand them over,
// to and from the reference host's images and render output.
#pragma once

#include <array>
#include <cstdint>

#include "frame_history.h"
#include "host/images.h"
#include "host/reference_host.h"

namespace vorlen::hostkit {

// Straight RGBA `top` over `bottom`, 8 bits each, rounded to 8 bits: the plain formula.
std::array<uint8_t, 4> overPlain(const uint8_t top[4], const uint8_t bottom[4]);

// `count` pixels of the module's ARGB output over straight RGBA input into RGBA: overPlain's
// bytes, with the transparent and opaque pixels (most of a frame) taken without arithmetic.
void compositeOver(const uint8_t* topArgb, const uint8_t* underRgba, uint8_t* outRgba, int32_t count);

// The same with the input in the 8-bit world's ARGB order (a World8 frame's pixels).
void compositeOverWorld(const uint8_t* topArgb, const uint8_t* underArgb, uint8_t* outRgba, int32_t count);

// A frame's pixels as straight RGBA (rows top first, no padding) into `out`.
void copyFramePixels(const Rgba8Frame& frame, uint32_t* out);

// The module's 8-bit output (ARGB rows of the render's row bytes) as RGBA into `out`;
// over `under` (a frame of the same size, Levels8 or World8) when it is given.
void writeOutput(const host::RenderResult& result, const Rgba8Frame* under, uint32_t* out);

// A digest of `count` 32-bit pixels (not a cryptographic one: a key to find frames by, their
// bytes compared before any is taken for another).
uint64_t frameDigest(const uint32_t* pixels, size_t count);

// frameDigest of `count` pixels given in runs, in order: every run but the last a multiple of
// eight pixels (so a frame can be digested while another pass over it has its rows in cache).
class FrameDigester {
  public:
    explicit FrameDigester(size_t count);
    void add(const uint32_t* pixels, size_t count);
    uint64_t digest() const;

  private:
    uint64_t lanes_[4];
    size_t seen_ = 0;
};

}  // namespace vorlen::hostkit
