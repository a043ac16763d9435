// Output and sprite worlds for rasterizer tests, owned by the test, with optional
// row padding that is filled with a marker so writes past a row's pixels show.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "aesdk/aesdk.h"

namespace vorlen::test {

constexpr uint8_t kPaddingMarker = 0xA5;

template <typename Pixel>
struct TestWorld {
    std::vector<uint8_t> bytes;
    PF_EffectWorld world{};

    TestWorld(int32_t width, int32_t height, int32_t paddingBytes = 0) {
        world.width = width;
        world.height = height;
        world.rowbytes = width * static_cast<int32_t>(sizeof(Pixel)) + paddingBytes;
        const size_t rows = height > 0 ? static_cast<size_t>(height) : 0;
        const size_t rowBytes = world.rowbytes > 0 ? static_cast<size_t>(world.rowbytes) : 0;
        bytes.assign(rowBytes * rows + 1, kPaddingMarker);
        world.data = bytes.data();
    }
    TestWorld(const TestWorld&) = delete;
    TestWorld(TestWorld&&) = default;  // the moved buffer keeps its address, so world.data stays valid

    Pixel& at(int32_t x, int32_t y) {
        return reinterpret_cast<Pixel*>(bytes.data() + static_cast<size_t>(y) * world.rowbytes)[x];
    }
    void fill(const Pixel& p) {
        for (int32_t y = 0; y < world.height; ++y)
            for (int32_t x = 0; x < world.width; ++x) at(x, y) = p;
    }
    // True when every padding byte (and the guard byte after the last row) still holds the
    // marker; for a world without pixels, every byte.
    bool paddingIntact() const {
        if (world.width <= 0 || world.height <= 0)
            return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == kPaddingMarker; });
        const size_t pixelBytes = sizeof(Pixel) * static_cast<size_t>(world.width);
        const size_t rowBytes = static_cast<size_t>(world.rowbytes);
        for (size_t y = 0; y < static_cast<size_t>(world.height); ++y)
            for (size_t i = pixelBytes; i < rowBytes; ++i)
                if (bytes[y * rowBytes + i] != kPaddingMarker) return false;
        return bytes.back() == kPaddingMarker;
    }
};

}  // namespace vorlen::test
