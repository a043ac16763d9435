#include "pixels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace vorlen::ofx {
namespace {

uint16_t to65535(uint16_t level32768) {
    // Adding half the divisor rounds to nearest: 16384 becomes 32768 and 32768 becomes 65535. The
    // cap at 32768 keeps the result within 16 bits.
    return static_cast<uint16_t>((uint32_t{std::min<uint16_t>(level32768, 32768)} * 65535 + 16384) / 32768);
}

size_t pixelBytes(int32_t depth) { return depth == 8 ? 4 : depth == 16 ? 8 : 16; }

host::Rgba straight(const ImageView& image, int32_t x, int32_t y) {
    const auto* row =
        static_cast<const uint8_t*>(image.data) + static_cast<ptrdiff_t>(y - image.y1) * image.rowBytes;
    const size_t i = static_cast<size_t>(x - image.x1) * 4;
    float r = 0, g = 0, b = 0, a = 0;
    if (image.depth == 8) {
        const uint8_t* p = row + i;
        // 8-bit levels become floats as the command reads 8-bit files.
        const float unit = 1.0f / 255.0f;
        a = p[3] * unit;
        if (p[3] == 255) return {p[0] * unit, p[1] * unit, p[2] * unit, 1.0f};
        if (p[3] == 0) return {};
        r = p[0] * unit, g = p[1] * unit, b = p[2] * unit;
    } else if (image.depth == 16) {
        const auto* p = reinterpret_cast<const uint16_t*>(row) + i;
        r = p[0] / 65535.0f, g = p[1] / 65535.0f, b = p[2] / 65535.0f, a = p[3] / 65535.0f;
    } else {
        const auto* p = reinterpret_cast<const float*>(row) + i;
        r = p[0], g = p[1], b = p[2], a = p[3];
    }
    if (!(a > 0)) return {};
    if (a == 1.0f || !image.premultiplied) return {r, g, b, a};
    return {std::clamp(r / a, 0.0f, 1.0f), std::clamp(g / a, 0.0f, 1.0f), std::clamp(b / a, 0.0f, 1.0f), a};
}

}  // namespace

uint8_t premultiplied8(uint8_t colour, uint8_t alpha) {
    // The 127 rounds to nearest: colour 255 at alpha 128 gives 32767 / 255, which is 128, so full
    // colour comes out equal to alpha.
    return static_cast<uint8_t>((uint32_t{colour} * alpha + 127) / 255);
}

uint16_t premultiplied16(uint16_t colour, uint16_t alpha) {
    // The largest sum, 65535 * 65535 + 32767, still fits in 32 bits.
    return static_cast<uint16_t>((uint32_t{to65535(colour)} * to65535(alpha) + 32767) / 65535);
}

namespace {

// Row y (from the top) of the layer's straight pixels: each the image pixel covering it.
void layerRow(const ImageView& image, const LayerShape& shape, int32_t y, host::Rgba* out) {
    std::fill_n(out, shape.width, host::Rgba{});
    // The image row covering this one (from the top), then OpenFX's row from the bottom.
    const int32_t oy = shape.imageHeight - 1 -
                       static_cast<int32_t>(static_cast<int64_t>(y) * shape.imageHeight / shape.height);
    if (oy < image.y1 || oy >= image.y2) return;
    for (int32_t x = 0; x < shape.width; ++x) {
        const auto ox = static_cast<int32_t>(static_cast<int64_t>(x) * shape.imageWidth / shape.width);
        if (ox < image.x1 || ox >= image.x2) continue;
        out[x] = straight(image, ox, oy);
    }
}

}  // namespace

host::StillPixels layerPixels(const ImageView& image, int32_t width, int32_t height, int32_t imageWidth,
                              int32_t imageHeight) {
    host::Image out = host::makeImage(width, height);
    const LayerShape shape{width, height, imageWidth, imageHeight};
    for (int32_t y = 0; y < height; ++y) layerRow(image, shape, y, &out.at(0, y));
    return host::compactStill(std::move(out));
}

namespace {

// Row y (from the top) of layerWorld8's bytes.
void world8Row(const ImageView& image, int32_t width, int32_t height, int32_t y, uint8_t* out) {
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    const int32_t x1 = std::clamp(image.x1, 0, width), x2 = std::clamp(image.x2, x1, width);
    const int32_t oy = height - 1 - y;  // OpenFX's rows run from the bottom
    if (oy < image.y1 || oy >= image.y2 || x1 == x2) {
        std::memset(out, 0, rowBytes);
        return;
    }
    std::memset(out, 0, static_cast<size_t>(x1) * 4);
    std::memset(out + static_cast<size_t>(x2) * 4, 0, rowBytes - static_cast<size_t>(x2) * 4);
    const auto* in =
        static_cast<const uint8_t*>(image.data) + static_cast<ptrdiff_t>(oy - image.y1) * image.rowBytes;
    // Opaque pixels are their levels in the world's order; the others go through the floats
    // layerPixels makes of them.
    host::rgbaRowToArgb(in + static_cast<size_t>(x1 - image.x1) * 4, out + static_cast<size_t>(x1) * 4,
                        x2 - x1);
    for (int32_t x = x1; x < x2; ++x)
        if (in[static_cast<size_t>(x - image.x1) * 4 + 3] != 255) {
            const host::Rgba p = straight(image, x, oy);
            host::storeRow(&p, 1, 8, out + static_cast<size_t>(x) * 4);
        }
}

bool whole(PF_RationalScale s) { return s.num > 0 && static_cast<A_u_long>(s.num) == s.den; }

bool pixelForPixel8(const ImageView& image, const LayerShape& s) {
    return image.depth == 8 && s.depth == 8 && whole(s.dsx) && whole(s.dsy) && s.imageWidth == s.width &&
           s.imageHeight == s.height;
}

int32_t checkoutWidth(const LayerShape& s) { return host::downsampledSize(std::max(s.width, 0), s.dsx); }
int32_t checkoutHeight(const LayerShape& s) { return host::downsampledSize(std::max(s.height, 0), s.dsy); }

// Row y of the checkout's bytes. Downsampled, the rows of the layer under it are averaged by the
// host's own downsample (a band of them taken down to one row), so each sum runs as the whole
// layer's does.
void checkoutRow(const ImageView& image, const LayerShape& s, int32_t y, uint8_t* out) {
    if (whole(s.dsx) && whole(s.dsy)) {
        std::vector<host::Rgba> row(static_cast<size_t>(s.width));
        layerRow(image, s, y, row.data());
        host::storeRow(row.data(), s.width, s.depth, out);
        return;
    }
    const int32_t h = checkoutHeight(s);
    const auto y0 = static_cast<int32_t>(static_cast<int64_t>(y) * s.height / h);
    const int32_t y1 = std::max(y0 + 1, static_cast<int32_t>(static_cast<int64_t>(y + 1) * s.height / h));
    host::Image band = host::makeImage(s.width, y1 - y0);
    for (int32_t r = 0; r < band.height; ++r) layerRow(image, s, y0 + r, &band.at(0, r));
    const host::Image row = host::downsampleImage(band, s.dsx, {1, static_cast<A_u_long>(band.height)});
    host::storeRow(row.pixels.data(), row.width, s.depth, out);
}

struct WorldSize {
    int32_t rows = 0;
    size_t rowBytes = 0;
};

WorldSize worldSize(const ImageView& image, const LayerShape& s) {
    if (pixelForPixel8(image, s))
        return {std::max(s.height, 0), static_cast<size_t>(std::max(s.width, 0)) * 4};
    return {checkoutHeight(s), static_cast<size_t>(checkoutWidth(s)) * host::bytesPerPixel(s.depth)};
}

// Row y of layerWorld's bytes.
void worldRow(const ImageView& image, const LayerShape& s, int32_t y, uint8_t* out) {
    if (pixelForPixel8(image, s))
        world8Row(image, s.width, s.height, y, out);
    else
        checkoutRow(image, s, y, out);
}

}  // namespace

bool sameShape(const LayerShape& a, const LayerShape& b) {
    const auto same = [](PF_RationalScale x, PF_RationalScale y) { return x.num == y.num && x.den == y.den; };
    return a.width == b.width && a.height == b.height && a.imageWidth == b.imageWidth &&
           a.imageHeight == b.imageHeight && a.depth == b.depth && same(a.dsx, b.dsx) && same(a.dsy, b.dsy);
}

bool takesOnePass(const LayerShape& s) {
    if (s.width <= 0 || s.height <= 0) return false;
    if (whole(s.dsx) && whole(s.dsy)) return true;
    // Shrunk along one axis only, the host's downsample leaves a row or column unaveraged that a
    // band of rows would average: those take the floats of the whole layer.
    return checkoutWidth(s) != s.width && checkoutHeight(s) != s.height;
}

host::StillPixels layerWorld(const ImageView& image, const LayerShape& shape, host::Host* threads) {
    host::StillPixels still;
    still.width = std::max(shape.width, 0), still.height = std::max(shape.height, 0);
    still.form = host::StillPixels::Form::World8;
    if (!pixelForPixel8(image, shape)) {
        still.form = host::StillPixels::Form::World;
        still.worldDepth = shape.depth;
        still.worldDsx = shape.dsx, still.worldDsy = shape.dsy;
    }
    const WorldSize size = worldSize(image, shape);
    still.world = std::make_shared<const host::SealedPixels>(size.rowBytes * size.rows, [&](uint8_t* bytes) {
        // In bands of rows on the render's threads, where it lends them: the first touch of a new
        // frame's pages is most of its cost.
        constexpr int32_t kBandRows = 32;
        const auto band = [&](int32_t b) {
            for (int32_t y = b * kBandRows; y < std::min(size.rows, (b + 1) * kBandRows); ++y)
                worldRow(image, shape, y, bytes + size.rowBytes * y);
        };
        const int32_t bands = (size.rows + kBandRows - 1) / kBandRows;
        if (threads)
            host::forEachOnRenderThreads(*threads, bands, band);
        else
            for (int32_t b = 0; b < bands; ++b) band(b);
    });
    return still;
}

host::StillPixels layerWorld8(const ImageView& image, int32_t width, int32_t height) {
    return layerWorld(image, {width, height, width, height, 8});
}

bool isLayerWorld(const ImageView& image, const LayerShape& shape, const host::SealedPixels& world) {
    const auto [rows, rowBytes] = worldSize(image, shape);
    if (world.size() != rowBytes * rows) return false;
    std::vector<uint8_t> row(rowBytes);
    const auto same = [&](int32_t y) {
        worldRow(image, shape, y, row.data());
        return std::memcmp(row.data(), world.data() + rowBytes * y, rowBytes) == 0;
    };
    for (int32_t y = 0; y < rows; ++y)
        if (!same(y)) return false;
    return true;
}

namespace {

uint8_t* outPixel(const ImageView& out, int32_t x, int32_t y) {
    return static_cast<uint8_t*>(out.data) + static_cast<ptrdiff_t>(y - out.y1) * out.rowBytes +
           static_cast<size_t>(x - out.x1) * pixelBytes(out.depth);
}

const uint8_t* underPixel(const ImageView& under, int32_t x, int32_t y) {
    return static_cast<const uint8_t*>(under.data) + static_cast<ptrdiff_t>(y - under.y1) * under.rowBytes +
           static_cast<size_t>(x - under.x1) * pixelBytes(under.depth);
}

const uint8_t* resultPixel(const host::RenderResult& result, int32_t x, int32_t sy) {
    return result.raw.data() + static_cast<size_t>(sy) * result.rowbytes +
           static_cast<size_t>(x) * host::bytesPerPixel(result.depth);
}

// One pixel of the module's straight output as out's premultiplied pixel.
void writePixel(const uint8_t* in, int32_t depth, uint8_t* o) {
    if (depth == 8) {
        const uint8_t a = in[0];
        o[0] = premultiplied8(in[1], a), o[1] = premultiplied8(in[2], a), o[2] = premultiplied8(in[3], a);
        o[3] = a;
    } else if (depth == 16) {
        uint16_t p[4];
        std::memcpy(p, in, sizeof p);
        const uint16_t q[4] = {premultiplied16(p[1], p[0]), premultiplied16(p[2], p[0]),
                               premultiplied16(p[3], p[0]), to65535(p[0])};
        std::memcpy(o, q, sizeof q);
    } else {
        float p[4];
        std::memcpy(p, in, sizeof p);
        const float q[4] = {p[1] * p[0], p[2] * p[0], p[3] * p[0], p[0]};
        std::memcpy(o, q, sizeof q);
    }
}

// Pixels [xa, xb) of out's row y (rows from the bottom) from the render: transparent outside it.
void writeRange(const host::RenderResult& result, const ImageView& out, int32_t y, int32_t xa, int32_t xb) {
    const size_t bytes = pixelBytes(out.depth);
    const int32_t sy = result.height - 1 - y;  // the world's rows run from the top
    for (int32_t x = xa; x < xb; ++x) {
        uint8_t* o = outPixel(out, x, y);
        if (sy < 0 || sy >= result.height || x < 0 || x >= result.width)
            std::memset(o, 0, bytes);
        else
            writePixel(resultPixel(result, x, sy), out.depth, o);
    }
}

// One premultiplied pixel `o` over `u`, in place, premultiplying `u` first where it is straight.
void overPixel(uint8_t* o, const uint8_t* u, int32_t depth, bool underPremultiplied) {
    if (depth == 8) {
        uint8_t q[4] = {u[0], u[1], u[2], u[3]};
        if (!underPremultiplied)
            for (int c = 0; c < 3; ++c) q[c] = static_cast<uint8_t>((q[c] * uint32_t{q[3]} + 127) / 255);
        const uint32_t rest = 255u - o[3];
        for (int c = 0; c < 4; ++c)
            o[c] = static_cast<uint8_t>(std::min<uint32_t>(255, o[c] + (q[c] * rest + 127) / 255));
    } else if (depth == 16) {
        uint16_t p[4], q[4];
        std::memcpy(p, o, sizeof p);
        std::memcpy(q, u, sizeof q);
        if (!underPremultiplied)
            for (int c = 0; c < 3; ++c) q[c] = static_cast<uint16_t>((q[c] * uint32_t{q[3]} + 32767) / 65535);
        const uint32_t rest = 65535u - p[3];
        for (int c = 0; c < 4; ++c)
            p[c] = static_cast<uint16_t>(std::min<uint32_t>(65535, p[c] + (q[c] * rest + 32767) / 65535));
        std::memcpy(o, p, sizeof p);
    } else {
        float p[4], q[4];
        std::memcpy(p, o, sizeof p);
        std::memcpy(q, u, sizeof q);
        if (!underPremultiplied)
            for (int c = 0; c < 3; ++c) q[c] *= q[3];
        const float rest = 1.0f - p[3];
        for (int c = 0; c < 4; ++c) p[c] += q[c] * rest;
        std::memcpy(o, p, sizeof p);
    }
}

// Pixels [xa, xb) of out's row y laid over under's.
void overRange(const ImageView& out, const ImageView& under, int32_t y, int32_t xa, int32_t xb) {
    const size_t bytes = pixelBytes(out.depth);
    if (xa >= xb) return;
    uint8_t* o = outPixel(out, xa, y);
    const uint8_t* u = underPixel(under, xa, y);
    for (int32_t x = xa; x < xb; ++x, o += bytes, u += bytes) overPixel(o, u, out.depth, under.premultiplied);
}

// Most of a frame is blocks of pixels the particles leave clear or cover: those take no arithmetic.
constexpr int32_t kBlock = 16;

struct BlockAlpha {
    bool clear = false, opaque = false;
};

// Whether the particles leave a block of the module's pixels clear (alpha 0) or cover it (full
// alpha, 32768 at 16 bits): 8 and 16 bits, the float world's pixels always take the formula.
template <int32_t Depth>
BlockAlpha blockAlpha(const uint8_t* pixels, int32_t count) {
    if constexpr (Depth == 8) {
        uint8_t any = 0, all = 255;
        for (int32_t i = 0; i < count; ++i) any |= pixels[4 * i], all &= pixels[4 * i];
        return {any == 0, all == 255};
    } else if constexpr (Depth == 16) {
        uint16_t any = 0, least = 65535;
        for (int32_t i = 0; i < count; ++i) {
            uint16_t a;
            std::memcpy(&a, pixels + 8 * i, 2);
            any |= a, least = std::min(least, a);
        }
        return {any == 0, least >= 32768};
    } else {
        return {};
    }
}

// writeRange's bytes of `count` pixels of the module's output row, laid over `under` as overRange
// lays them where it is given, in one pass.
template <int32_t Depth>
void composeSpan(const uint8_t* module, const uint8_t* under, bool underPremultiplied, uint8_t* out,
                 int32_t count) {
    constexpr size_t kBytes = Depth == 8 ? 4 : Depth == 16 ? 8 : 16;
    for (int32_t i = 0; i < count; i += kBlock) {
        const int32_t n = std::min(kBlock, count - i);
        const uint8_t* p = module + kBytes * i;
        const uint8_t* u = under ? under + kBytes * i : nullptr;
        uint8_t* o = out + kBytes * i;
        const BlockAlpha alpha = blockAlpha<Depth>(p, n);
        if (alpha.clear && !u) {
            std::memset(o, 0, kBytes * n);  // every level times alpha 0 rounds to 0
        } else if (alpha.clear && underPremultiplied) {
            std::memcpy(o, u, kBytes * n);  // nothing over the input: (q * top + top / 2) / top is q
        } else if (alpha.opaque && Depth == 8) {
            host::argbRowToRgba(p, o, n);  // levels times 255 / 255, and nothing of the input shows
        } else if (alpha.opaque) {
            for (int32_t k = 0; k < n; ++k) writePixel(p + kBytes * k, Depth, o + kBytes * k);
        } else {
            for (int32_t k = 0; k < n; ++k) {
                writePixel(p + kBytes * k, Depth, o + kBytes * k);
                if (u) overPixel(o + kBytes * k, u + kBytes * k, Depth, underPremultiplied);
            }
        }
    }
}

void composeSpan(int32_t depth, const uint8_t* module, const uint8_t* under, bool underPremultiplied,
                 uint8_t* out, int32_t count) {
    if (depth == 8)
        composeSpan<8>(module, under, underPremultiplied, out, count);
    else if (depth == 16)
        composeSpan<16>(module, under, underPremultiplied, out, count);
    else
        composeSpan<32>(module, under, underPremultiplied, out, count);
}

// out's row y over [xa, xb): the render's pixels, laid over under's where `under` is given and
// covers them.
void composeRow(const host::RenderResult& result, const ImageView& out, const ImageView* under, int32_t y,
                int32_t xa, int32_t xb) {
    const bool underRow = under && y >= under->y1 && y < under->y2;
    const int32_t ua = underRow ? std::max(xa, under->x1) : xa, ub = underRow ? std::min(xb, under->x2) : xa;
    const int32_t sy = result.height - 1 - y;
    // The span the render (and the input, where there is one) covers, in one pass.
    int32_t fa = under ? ua : xa, fb = under ? ub : xb;
    fa = std::max(fa, 0), fb = std::min(fb, result.width);
    if (out.depth != result.depth || sy < 0 || sy >= result.height || fa >= fb) fa = fb = xa;
    writeRange(result, out, y, xa, fa);
    writeRange(result, out, y, fb, xb);
    if (fa < fb) {
        const uint8_t* p = resultPixel(result, fa, sy);
        uint8_t* o = outPixel(out, fa, y);
        composeSpan(out.depth, p, under ? underPixel(*under, fa, y) : nullptr, under && under->premultiplied,
                    o, fb - fa);
    }
    if (!underRow) return;
    overRange(out, *under, y, ua, std::min(fa, ub));
    overRange(out, *under, y, std::max(fb, ua), ub);
}

}  // namespace

void writeWindow(const host::RenderResult& result, const ImageView& out, int32_t x1, int32_t y1, int32_t x2,
                 int32_t y2) {
    writeWindowOver(result, out, nullptr, x1, y1, x2, y2);
}

void writeWindowOver(const host::RenderResult& result, const ImageView& out, const ImageView* under,
                     int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    x1 = std::max(x1, out.x1), y1 = std::max(y1, out.y1);
    x2 = std::min(x2, out.x2), y2 = std::min(y2, out.y2);
    for (int32_t y = y1; y < y2; ++y) composeRow(result, out, under, y, x1, x2);
}

namespace {

// A frame pixel's share of the grid cells under it, along one axis.
struct Tap {
    int32_t cell;
    float weight;
};

// For each of `pixels` pixels, the taps over `cells` cells spanning the same length.
std::vector<std::vector<Tap>> areaTaps(int32_t pixels, int32_t cells) {
    std::vector<std::vector<Tap>> taps(static_cast<size_t>(std::max(pixels, 0)));
    const double ratio = static_cast<double>(cells) / pixels;
    for (int32_t p = 0; p < pixels; ++p) {
        const double from = p * ratio, to = (p + 1) * ratio;
        for (auto c = static_cast<int32_t>(std::floor(from)); c < to && c < cells; ++c) {
            const double share =
                (std::min(to, c + 1.0) - std::max(from, static_cast<double>(c))) / (to - from);
            if (share > 0) taps[static_cast<size_t>(p)].push_back({c, static_cast<float>(share)});
        }
    }
    return taps;
}

// A pixel of the module's world (ARGB, straight) as premultiplied unit RGBA.
std::array<float, 4> premultipliedUnit(const host::RenderResult& result, int32_t x, int32_t y) {
    const uint8_t* in = result.raw.data() + static_cast<size_t>(y) * result.rowbytes +
                        static_cast<size_t>(x) * host::bytesPerPixel(result.depth);
    float p[4];
    if (result.depth == 8) {
        for (int c = 0; c < 4; ++c) p[c] = in[c] / 255.0f;
    } else if (result.depth == 16) {
        uint16_t v[4];
        std::memcpy(v, in, sizeof v);
        for (int c = 0; c < 4; ++c) p[c] = std::min<uint16_t>(v[c], 32768) / 32768.0f;
    } else {
        std::memcpy(p, in, sizeof p);
    }
    return {p[1] * p[0], p[2] * p[0], p[3] * p[0], p[0]};
}

void storeUnit(const std::array<float, 4>& v, int32_t depth, uint8_t* o) {
    if (depth == 32) {
        std::memcpy(o, v.data(), 16);
        return;
    }
    const float top = depth == 8 ? 255.0f : 65535.0f;
    for (int c = 0; c < 4; ++c) {
        const auto level = static_cast<uint16_t>(std::lround(std::clamp(v[c], 0.0f, 1.0f) * top));
        if (depth == 8)
            o[c] = static_cast<uint8_t>(level);
        else
            std::memcpy(o + 2 * c, &level, 2);
    }
}

}  // namespace

void writeResampledWindow(const host::RenderResult& result, const ImageView& out, int32_t x1, int32_t y1,
                          int32_t x2, int32_t y2, int32_t frameWidth, int32_t frameHeight) {
    x1 = std::max(x1, out.x1), y1 = std::max(y1, out.y1);
    x2 = std::min(x2, out.x2), y2 = std::min(y2, out.y2);
    const size_t bytes = pixelBytes(out.depth);
    const auto columns = areaTaps(frameWidth, result.width);
    const auto rows = areaTaps(frameHeight, result.height);  // rows from the top
    for (int32_t y = y1; y < y2; ++y) {
        auto* row = static_cast<uint8_t*>(out.data) + static_cast<ptrdiff_t>(y - out.y1) * out.rowBytes;
        const int32_t fy = frameHeight - 1 - y;
        for (int32_t x = x1; x < x2; ++x) {
            uint8_t* o = row + static_cast<size_t>(x - out.x1) * bytes;
            std::array<float, 4> sum{};
            if (fy >= 0 && fy < frameHeight && x >= 0 && x < frameWidth)
                for (const Tap& ty : rows[static_cast<size_t>(fy)])
                    for (const Tap& tx : columns[static_cast<size_t>(x)]) {
                        const std::array<float, 4> p = premultipliedUnit(result, tx.cell, ty.cell);
                        for (int c = 0; c < 4; ++c) sum[c] += p[c] * (tx.weight * ty.weight);
                    }
            storeUnit(sum, out.depth, o);
        }
    }
}

void overImage(const ImageView& out, const ImageView& under, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    x1 = std::max({x1, out.x1, under.x1}), y1 = std::max({y1, out.y1, under.y1});
    x2 = std::min({x2, out.x2, under.x2}), y2 = std::min({y2, out.y2, under.y2});
    for (int32_t y = y1; y < y2; ++y) overRange(out, under, y, x1, x2);
}

}  // namespace vorlen::ofx
