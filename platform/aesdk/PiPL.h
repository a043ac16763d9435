// The plug-in property list (PiPL) in the host's binary form, as the module
// carries it and the host reads it. Little-endian:
//   header:   int32 version (0), int32 property count
//   property: four-char vendor, four-char key, int32 id (0), int32 data length,
//             data, zero padding to a multiple of 4 bytes
// Strings are Pascal strings (length byte, characters) except the code entry
// point, which is a zero-terminated C string. Version pairs are two int16s.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace pipl {

// Builds, writes and reads the list of properties that describes a plug-in to its host. The
// property makers produce entries, serialize joins them into bytes, parse turns bytes back into
// entries, and the read functions look one up by key and check its size before decoding it. Codes
// are held as integers with the first character in the top byte, and both directions go through
// putU32 and getU32, so the result does not depend on the machine's byte order.
constexpr uint32_t fourCC(const char (&s)[5]) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8) |
           static_cast<uint32_t>(static_cast<uint8_t>(s[3]));
}

// Held as 0x3842494D and written low byte first, so the characters appear reversed in the file, as
// "MIB8".
constexpr uint32_t kVendor = fourCC("8BIM");
constexpr uint32_t PIKindProperty = fourCC("kind");
constexpr uint32_t PINameProperty = fourCC("name");
constexpr uint32_t PICategoryProperty = fourCC("catg");
constexpr uint32_t PICodeWin64X86Property = fourCC("8664");
constexpr uint32_t PIAE_PiPL_Version = fourCC("ePVR");
constexpr uint32_t PIAE_Effect_Spec_Version = fourCC("eSVR");
constexpr uint32_t PIAE_Effect_Version = fourCC("eVER");
constexpr uint32_t PIAE_Effect_Info_Flags = fourCC("eINF");
constexpr uint32_t PIAE_Effect_Global_OutFlags = fourCC("eGLO");
constexpr uint32_t PIAE_Effect_Global_OutFlags_2 = fourCC("eGL2");
constexpr uint32_t PIAE_Effect_Match_Name = fourCC("eMNA");
constexpr uint32_t PIAE_Reserved_Info = fourCC("aeFL");
constexpr uint32_t kAEEffectKind = fourCC("eFKT");

struct Property {
    uint32_t vendor = kVendor;
    uint32_t key = 0;
    int32_t id = 0;
    std::vector<uint8_t> data;
};

inline void putU32(std::vector<uint8_t>& out, uint32_t v) {
    // Lowest byte first: 0x01020304 is appended as 04 03 02 01.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline uint32_t getU32(const uint8_t* p) {
    // Assembled byte by byte, so p needs no alignment. The caller must make sure that four bytes
    // are there.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline Property longProperty(uint32_t key, uint32_t value) {
    Property p{kVendor, key, 0, {}};
    putU32(p.data, value);
    return p;
}

inline Property versionProperty(uint32_t key, int16_t major, int16_t minor) {
    Property p{kVendor, key, 0, {}};
    // Masking after the shift keeps negative numbers correct: -1 becomes FF FF. Version 13.2 is
    // stored as 0D 00 02 00.
    p.data = {static_cast<uint8_t>(major & 0xFF), static_cast<uint8_t>((major >> 8) & 0xFF),
              static_cast<uint8_t>(minor & 0xFF), static_cast<uint8_t>((minor >> 8) & 0xFF)};
    return p;
}

inline Property pascalStringProperty(uint32_t key, const char* text) {
    Property p{kVendor, key, 0, {}};
    // The length has to fit in one byte, so longer text is cut to 255 bytes without an error.
    const size_t n = std::strlen(text) > 255 ? 255 : std::strlen(text);
    p.data.resize(n + 1);
    p.data[0] = static_cast<uint8_t>(n);
    if (n) std::memcpy(p.data.data() + 1, text, n);
    return p;
}

inline Property cStringProperty(uint32_t key, const char* text) {
    Property p{kVendor, key, 0, {}};
    // The extra one copies the terminator, which readCString insists on.
    p.data.assign(text, text + std::strlen(text) + 1);
    return p;
}

inline std::vector<uint8_t> serialize(const std::vector<Property>& props) {
    std::vector<uint8_t> out;
    putU32(out, 0);
    putU32(out, static_cast<uint32_t>(props.size()));
    for (const Property& p : props) {
        putU32(out, p.vendor);
        putU32(out, p.key);
        putU32(out, static_cast<uint32_t>(p.id));
        // The length without padding, so a reader recovers the exact data and works out the
        // padding itself.
        putU32(out, static_cast<uint32_t>(p.data.size()));
        // Headers are multiples of 4, so padding the whole buffer also pads this property: 7 data
        // bytes get one zero, 8 get none.
        out.insert(out.end(), p.data.begin(), p.data.end());
        while (out.size() % 4 != 0) out.push_back(0);
    }
    return out;
}

// Reads a property list; false when the bytes are malformed (never reads past `size`).
inline bool parse(const uint8_t* bytes, size_t size, std::vector<Property>& props) {
    // Emptied first so that old entries never mix with new ones. On a later failure the entries
    // read so far remain, so use props only when the result is true.
    props.clear();
    if (!bytes || size < 8 || getU32(bytes) != 0) return false;
    const uint32_t count = getU32(bytes + 4);
    size_t at = 8;
    for (uint32_t i = 0; i < count; ++i) {
        // at never exceeds size here, so the subtraction cannot wrap around. A huge count in the
        // header just runs into this test and fails.
        if (size - at < 16) return false;
        Property p;
        p.vendor = getU32(bytes + at);
        p.key = getU32(bytes + at + 4);
        p.id = static_cast<int32_t>(getU32(bytes + at + 8));
        const uint32_t length = getU32(bytes + at + 12);
        at += 16;
        // Compared with the bytes left instead of testing at + length, which could overflow where
        // size_t has 32 bits.
        if (length > size - at) return false;
        p.data.assign(bytes + at, bytes + at + length);
        at += length;
        // Rounds up to a multiple of 4: 31 becomes 32, and 32 stays. The last property must have
        // its padding as well, or the list is rejected.
        const size_t padded = (at + 3) & ~static_cast<size_t>(3);
        if (padded > size) return false;
        at = padded;
        props.push_back(std::move(p));
    }
    // Bytes after the last counted property are ignored.
    return true;
}

inline const Property* find(const std::vector<Property>& props, uint32_t key) {
    // The first match wins when a key is repeated. The pointer refers into props and goes stale
    // once that vector is changed or destroyed.
    for (const Property& p : props)
        if (p.vendor == kVendor && p.key == key) return &p;
    return nullptr;
}

inline bool readLong(const std::vector<Property>& props, uint32_t key, uint32_t& value) {
    const Property* p = find(props, key);
    // Requires exactly four bytes. On false, value keeps what the caller had in it, so a default
    // can be set beforehand.
    if (!p || p->data.size() != 4) return false;
    value = getU32(p->data.data());
    return true;
}

inline bool readPascalString(const std::vector<Property>& props, uint32_t key, std::string& value) {
    const Property* p = find(props, key);
    // The stored length is checked against the data: a length byte of 6 needs at least 7 bytes.
    // Extra bytes are allowed and ignored.
    if (!p || p->data.empty() || static_cast<size_t>(p->data[0]) + 1 > p->data.size()) return false;
    value.assign(reinterpret_cast<const char*>(p->data.data() + 1), p->data[0]);
    return true;
}

inline bool readCString(const std::vector<Property>& props, uint32_t key, std::string& value) {
    const Property* p = find(props, key);
    // A zero in the last byte guarantees that the copy below stops inside the data. A zero earlier
    // on ends the string there.
    if (!p || p->data.empty() || p->data.back() != 0) return false;
    value.assign(reinterpret_cast<const char*>(p->data.data()));
    return true;
}

inline bool readVersion(const std::vector<Property>& props, uint32_t key, int16_t& major, int16_t& minor) {
    const Property* p = find(props, key);
    if (!p || p->data.size() != 4) return false;
    // The bytes combine as an int and are then narrowed, so FF FF gives 65535 and comes out as -1,
    // the reverse of versionProperty.
    major = static_cast<int16_t>(p->data[0] | (p->data[1] << 8));
    minor = static_cast<int16_t>(p->data[2] | (p->data[3] << 8));
    return true;
}

}  // namespace pipl
