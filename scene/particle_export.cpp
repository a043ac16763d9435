#include "scene/particle_export.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "scene/atomic_output.h"
#include "scene/input_error.h"

namespace vorlen::scene {
namespace {

void appendFloat(std::string& out, float v) {
    char text[32];
    // Nine significant digits are enough to read back the same float; 0.1f is written as
    // 0.100000001.
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
    out += text;
}

// A birth time: as a float prints where it is one; to the microsecond where the timeline is too
// long for float seconds and the module hands over a double.
void appendTime(std::string& out, double seconds) {
    const auto single = static_cast<float>(seconds);
    if (static_cast<double>(single) == seconds || !std::isfinite(seconds)) return appendFloat(out, single);
    char text[40];
    std::snprintf(text, sizeof text, "%.12g", seconds);
    out += text;
}

// Commas go only between the values, so a caller joining rows or other columns adds its own.
void appendRow(std::string& out, std::initializer_list<float> values) {
    bool first = true;
    for (float v : values) {
        if (!first) out += ',';
        appendFloat(out, v);
        first = false;
    }
}

template <typename T>
void appendLittleEndian(std::string& out, T value) {
    // Limits use to the sizes the PLY records need: 4-byte floats and ints, and single colour
    // bytes.
    static_assert(sizeof(T) == 4 || sizeof(T) == 1);
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) std::reverse(bytes, bytes + sizeof(T));
    out.append(reinterpret_cast<const char*>(bytes), sizeof(T));
}

unsigned char colourByte(float v) {
    // Written as a negated test so that NaN, which fails every comparison, becomes 0 along with
    // negative values.
    if (!(v > 0.0f)) return 0;
    // Values above 1 are clamped before scaling, and halves round up: 0.5 gives 127.5 and so 128.
    return static_cast<unsigned char>(std::lround(std::min(v, 1.0f) * 255.0f));
}

// Lower-cased, so ".PLY" and ".ply" choose the same format.
std::string extensionOf(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// The folder was made and checked before rendering (prepareOutputFolder).
void writeFile(const std::string& path, const std::string& bytes) {
    // The bytes go to the temporary path that writeAtomically supplies, not to `path` itself.
    writeAtomically(path, [&](const std::string& temp) { writeBytes(temp, bytes); });
}

}  // namespace

// The capture holds a bare pointer to `data`, which must stay in place until the last callback has
// run. The lambdas capture nothing, as plain function pointers require, and reach the data through
// `user`.
VorlenFrameCapture captureInto(FrameCaptureData& data) {
    VorlenFrameCapture capture{};
    capture.user = &data;
    capture.particles = [](void* user, const VorlenCapturedParticle* particles, int32_t count) {
        auto& d = *static_cast<FrameCaptureData*>(user);
        // assign replaces what an earlier call left, and a negative count is taken as an empty
        // list.
        d.particles.assign(particles, particles + std::max(count, 0));
    };
    capture.drawItems = [](void* user, const VorlenCapturedDrawItem* items, int32_t count) {
        auto& d = *static_cast<FrameCaptureData*>(user);
        d.drawItems.clear();
        d.drawItems.reserve(static_cast<size_t>(std::max(count, 0)));
        for (int32_t i = 0; i < count; ++i) {
            DrawItemRecord record{items[i], {}};
            // A trail is stored as x, y pairs, so trailCount points take twice as many floats.
            if (items[i].trailXY && items[i].trailCount > 0)
                record.trailXY.assign(items[i].trailXY, items[i].trailXY + 2 * items[i].trailCount);
            // The copied item still points at the caller's trail array. Clearing the pointer
            // leaves the record's own vector as the one source of points.
            record.item.trailXY = nullptr;
            // Recounted from what was copied: six floats are three points, and an item without a
            // trail array gets 0 whatever count it came with.
            record.item.trailCount = static_cast<int32_t>(record.trailXY.size() / 2);
            d.drawItems.push_back(std::move(record));
        }
    };
    return capture;
}

std::string particlesCsv(const std::vector<VorlenCapturedParticle>& particles) {
    std::string out =
        "index,x,y,z,size,opacity,red,green,blue,lineWidth,rotationX,rotationY,rotationZ,velocityX,velocityY,"
        "velocityZ,birthTime,random\n";
    for (const VorlenCapturedParticle& p : particles) {
        out += std::to_string(p.index);
        out += ',';
        appendRow(out, {p.x, p.y, p.z, p.size, p.opacity, p.red, p.green, p.blue, p.lineWidth, p.rotationX,
                        p.rotationY, p.rotationZ, p.velocityX, p.velocityY, p.velocityZ});
        out += ',';
        appendTime(out, p.birthTime);
        out += ',';
        appendFloat(out, p.random);
        out += '\n';
    }
    return out;
}

std::string particlesPly(const std::vector<VorlenCapturedParticle>& particles, int frame) {
    std::string out = "ply\nformat binary_little_endian 1.0\ncomment Vorlen particles, frame " +
                      std::to_string(frame) + "\nelement vertex " + std::to_string(particles.size()) +
                      "\nproperty float x\nproperty float y\nproperty float z\n"
                      "property float vx\nproperty float vy\nproperty float vz\n"
                      "property float size\n"
                      "property uchar red\nproperty uchar green\nproperty uchar blue\n"
                      "property float opacity\nproperty int id\nend_header\n";
    for (const VorlenCapturedParticle& p : particles) {
        for (float v : {p.x, p.y, p.z, p.velocityX, p.velocityY, p.velocityZ, p.size})
            appendLittleEndian(out, v);
        for (float c : {p.red, p.green, p.blue}) appendLittleEndian(out, colourByte(c));
        appendLittleEndian(out, p.opacity);
        appendLittleEndian(out, static_cast<int32_t>(p.index));  // the PLY id is 32-bit: it wraps
    }
    return out;
}

std::string drawItemsCsv(const std::vector<DrawItemRecord>& items) {
    std::string out =
        "sx,sy,depth,size,alpha,r,g,b,lineWidth,rotX,rotY,rotZ,birthTime,spriteRandom,spriteFrame,cocRadius,"
        "mbDx,"
        "mbDy,trail\n";
    for (const DrawItemRecord& record : items) {
        const VorlenCapturedDrawItem& d = record.item;
        appendRow(out,
                  {d.sx, d.sy, d.depth, d.size, d.alpha, d.r, d.g, d.b, d.lineWidth, d.rotX, d.rotY, d.rotZ});
        out += ',';
        appendTime(out, d.birthTime);
        out += ',';
        appendFloat(out, d.spriteRandom);
        out += ',' + std::to_string(d.spriteFrame) + ',';
        appendRow(out, {d.cocRadius, d.mbDx, d.mbDy});
        out += ',';
        for (size_t i = 0; i + 1 < record.trailXY.size(); i += 2) {
            if (i > 0) out += ';';
            appendFloat(out, record.trailXY[i]);
            out += ':';
            appendFloat(out, record.trailXY[i + 1]);
        }
        out += '\n';
    }
    return out;
}

void checkParticleFormat(const std::string& path) {
    const std::string ext = extensionOf(path);
    if (ext != ".csv" && ext != ".ply")
        throw InputError("particle export '" + path + "' must end in .csv or .ply");
}

std::string particlesFile(const std::string& path, const std::vector<VorlenCapturedParticle>& particles,
                          int frame) {
    checkParticleFormat(path);
    return extensionOf(path) == ".ply" ? particlesPly(particles, frame) : particlesCsv(particles);
}

// A file that cannot be opened counts as not whole. So does an empty one: both formats test the
// opening text first, so the CSV check never takes the last character of an empty string.
bool dataFileIsWhole(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (extensionOf(path) == ".ply") {
        // Exactly the records the header announces: 7 floats, 3 colour bytes, a float, an int.
        constexpr size_t kRecordBytes = 7 * 4 + 3 + 4 + 4;
        const std::string count = "\nelement vertex ", end = "end_header\n";
        // The first "end_header" is the real one, because the header comes before any binary data
        // that might contain the same bytes.
        const size_t at = bytes.find(count), body = bytes.find(end);
        if (bytes.rfind("ply\n", 0) != 0 || at == std::string::npos || body == std::string::npos)
            return false;
        // Parsing stops at the newline after the count.
        const unsigned long long vertices = std::strtoull(bytes.c_str() + at + count.size(), nullptr, 10);
        // For two particles exactly 78 bytes must follow the header; missing and surplus bytes
        // both fail.
        return bytes.size() - (body + end.size()) == vertices * kRecordBytes;
    }
    // A CSV file is written whole or not at all; one cut short ends inside a row.
    return (bytes.rfind("index,", 0) == 0 || bytes.rfind("sx,", 0) == 0) && bytes.back() == '\n';
}

void writeParticles(const std::string& path, const std::vector<VorlenCapturedParticle>& particles,
                    int frame) {
    // particlesFile checks the extension and throws before writeFile runs, so an unsupported
    // format leaves the disk untouched.
    writeFile(path, particlesFile(path, particles, frame));
}

void writeDrawItems(const std::string& path, const std::vector<DrawItemRecord>& items) {
    writeFile(path, drawItemsCsv(items));
}

}  // namespace vorlen::scene
