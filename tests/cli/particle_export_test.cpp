#include "scene/particle_export.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "scene_names.h"

namespace vorlen::cli {
namespace {

// A trailing separator adds no empty part, since getline stops at the end of the text: "a,b,"
// gives two parts. A final newline therefore does not count as an extra line.
std::vector<std::string> split(const std::string& text, char by) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, by);) parts.push_back(part);
    return parts;
}

// The fifteen floats from x to velocityZ, then the birth time (a double) and the random value.
constexpr int kLeadingFloats = 15;

VorlenCapturedParticle particle(int32_t index, float base) {
    VorlenCapturedParticle p{};
    p.index = index;
    float* fields = &p.x;
    for (int i = 0; i < kLeadingFloats; ++i) fields[i] = base + i * 0.1f;
    p.birthTime = base + 15 * 0.1f;
    p.random = base + 16 * 0.1f;
    return p;
}

TEST(ParticleExport, CsvFloatsReadBackExactly) {
    // Values that lose bits with fewer than 9 significant digits.
    const float hard[] = {0.1f,        1.0f / 3.0f, 16777215.0f, -1.17549435e-38f, 3.40282347e+38f,
                          123456.789f, 1e-45f};
    std::vector<VorlenCapturedParticle> particles;
    for (size_t i = 0; i < std::size(hard); ++i)
        particles.push_back(particle(static_cast<int32_t>(i * 3), hard[i]));

    const std::vector<std::string> lines = split(particlesCsv(particles), '\n');
    ASSERT_EQ(lines.size(), particles.size() + 1);
    EXPECT_EQ(
        lines[0],
        "index,x,y,z,size,opacity,red,green,blue,lineWidth,rotationX,rotationY,rotationZ,velocityX,velocityY,"
        "velocityZ,birthTime,random");
    for (size_t row = 0; row < particles.size(); ++row) {
        const std::vector<std::string> cells = split(lines[row + 1], ',');
        ASSERT_EQ(cells.size(), 18u);
        EXPECT_EQ(std::stoi(cells[0]), particles[row].index);
        const float* fields = &particles[row].x;
        for (int i = 0; i < kLeadingFloats; ++i)
            EXPECT_EQ(std::strtof(cells[i + 1].c_str(), nullptr), fields[i]) << cells[i + 1];
        EXPECT_EQ(std::strtof(cells[16].c_str(), nullptr), particles[row].birthTime) << cells[16];
        EXPECT_EQ(std::strtof(cells[17].c_str(), nullptr), particles[row].random) << cells[17];
    }
}

// Far into a timeline birth times are doubles: the CSV tells births a tenth of a millisecond apart
// (9999 a second) where a float would print one value for 32 of them.
TEST(ParticleExport, LongTimelineBirthTimesPrintToTheMicrosecond) {
    VorlenCapturedParticle a = particle(0, 1.0f), b = particle(1, 1.0f);
    a.birthTime = 333360.0 + 1.0 / 9999.0;
    b.birthTime = 333360.0 + 2.0 / 9999.0;
    const std::vector<std::string> lines = split(particlesCsv({a, b}), '\n');
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(split(lines[1], ',')[16], "333360.0001");
    EXPECT_EQ(split(lines[2], ',')[16], "333360.0002");
}

TEST(ParticleExport, PlyIsABinaryLittleEndianPointCloud) {
    std::vector<VorlenCapturedParticle> particles = {particle(4, 1.0f), particle(9, -2.5f)};
    particles[0].red = 1.5f;  // colours are clamped into bytes
    particles[0].green = 0.5f;
    particles[0].blue = -1.0f;
    const std::string ply = particlesPly(particles, 12);

    const std::string endHeader = "end_header\n";
    const size_t body = ply.find(endHeader);
    ASSERT_NE(body, std::string::npos);
    const std::string header = ply.substr(0, body);
    EXPECT_EQ(header.rfind("ply\nformat binary_little_endian 1.0\n", 0), 0u);
    EXPECT_NE(header.find("element vertex 2\n"), std::string::npos);
    const char* properties[] = {"float x",     "float y",    "float z",       "float vx",
                                "float vy",    "float vz",   "float size",    "uchar red",
                                "uchar green", "uchar blue", "float opacity", "int id"};
    // Each search starts at the previous match, which is what enforces the order.
    size_t at = 0;
    for (const char* p : properties) {
        at = header.find(std::string("property ") + p + "\n", at);
        EXPECT_NE(at, std::string::npos) << p << " missing or out of order";
    }

    // 39 bytes with no padding, so opacity starts at the unaligned offset 31 and id at 35.
    const size_t vertexSize = 7 * 4 + 3 + 4 + 4;
    ASSERT_EQ(ply.size() - body - endHeader.size(), vertexSize * particles.size());
    const unsigned char* v = reinterpret_cast<const unsigned char*>(ply.data() + body + endHeader.size());
    auto readFloat = [](const unsigned char* p) {
        // The top byte is widened first: -2.5f ends in 0xC0, which would overflow a signed int
        // when shifted by 24.
        uint32_t bits = p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    };
    EXPECT_EQ(readFloat(v + 0), particles[0].x);
    EXPECT_EQ(readFloat(v + 8), particles[0].z);
    EXPECT_EQ(readFloat(v + 12), particles[0].velocityX);
    EXPECT_EQ(readFloat(v + 24), particles[0].size);
    EXPECT_EQ(v[28], 255);
    // 0.5 * 255 = 127.5, rounded up.
    EXPECT_EQ(v[29], 128);
    EXPECT_EQ(v[30], 0);
    EXPECT_EQ(readFloat(v + 31), particles[0].opacity);
    EXPECT_EQ(v[35], 4);  // id, little-endian
    EXPECT_EQ(v[vertexSize + 35], 9);
}

TEST(ParticleExport, DrawListCarriesTrailsAndSpriteFrames) {
    FrameCaptureData data;
    const VorlenFrameCapture capture = captureInto(data);
    const float trail[] = {1.5f, 2.0f, 3.25f, 4.0f};
    VorlenCapturedDrawItem items[2] = {};
    items[0].sx = 10.0f;
    items[0].spriteFrame = 3;
    items[0].trailCount = 2;
    items[0].trailXY = trail;
    items[1].sx = 0.1f;
    items[1].spriteFrame = -1;
    capture.drawItems(capture.user, items, 2);

    // The module's trail pointer dies with the callback: the copy must not depend on it.
    ASSERT_EQ(data.drawItems.size(), 2u);
    EXPECT_EQ(data.drawItems[0].trailXY, std::vector<float>(trail, trail + 4));

    const std::vector<std::string> lines = split(drawItemsCsv(data.drawItems), '\n');
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(split(lines[0], ',').size(), 19u);
    EXPECT_EQ(lines[0].substr(lines[0].size() - 6), ",trail");
    const std::vector<std::string> first = split(lines[1], ',');
    ASSERT_EQ(first.size(), 19u);
    EXPECT_EQ(first[0], "10");
    EXPECT_EQ(first[14], "3");
    EXPECT_EQ(first[18], "1.5:2;3.25:4");
    EXPECT_EQ(lines[2].back(), ',');  // no trail: an empty last cell
    // split drops the empty trail cell, so this row is indexed, not counted.
    EXPECT_EQ(split(lines[2], ',')[14], "-1");
}

}  // namespace
}  // namespace vorlen::cli
