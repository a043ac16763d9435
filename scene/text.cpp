/*
 * Checks UTF-8 and makes text fit to print on a terminal. sequenceLength judges one character at a
 * time, and both the validity check and the escaping step through the text by its result.
 * oneLineText flattens line breaks before it hands over to printableText.
 */
#include "scene/text.h"

#include <cstdio>

namespace vorlen::scene {
namespace {

// The length of the well-formed UTF-8 sequence starting at `at`, or 0.
size_t sequenceLength(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range, narrowed for some leads
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
    } else {
        return 0;
    }
    // Must come before the continuation bytes are read, or a sequence cut off at the end would
    // read past the text.
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    return length;
}

}  // namespace

bool isValidUtf8(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        const size_t length = sequenceLength(text, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::string printableText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        const size_t length = sequenceLength(text, at);
        // C1 controls (U+0080 to U+009F) act as escapes on many terminals, like ESC itself.
        const bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0;
        if (length == 0 || c < 0x20 || c == 0x7F || c1) {
            char escaped[8];
            // Escapes one byte and moves on by one, so good text after a bad byte survives. U+0085
            // is C2 85: C2 is escaped as a C1 lead, then 85 alone is malformed, giving "\xC2\x85".
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out.append(escaped);
            ++at;
        } else {
            out.append(text.substr(at, length));
            at += length;
        }
    }
    return out;
}

// Line breaks become spaces first, since printableText would show them as "\x0A". "a\r\n" becomes
// "a", and a break inside the text stays as spaces.
std::string oneLineText(std::string_view text) {
    std::string line(text);
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return printableText(line);
}

}  // namespace vorlen::scene
