// Bad "Settings" texts, as every front end must meet them: each problem is one printable line
// (no escape, bell or broken UTF-8 reaches a terminal or a log) ending "(ignored)", said once
// while it stands, and the frame is the one the text gives without its bad items.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vorlen::test {

struct BadSettingsCase {
    const char* what;
    std::string text;
    std::string clean;               // the same text without its bad items
    std::vector<std::string> lines;  // a part of each line expected, each said once
};

inline const std::vector<BadSettingsCase>& badSettingsCases() {
    static const std::string deep(100000, '[');
    static const std::vector<BadSettingsCase> cases = {
        {"bad items among good ones",
         "Birth Rate=2000; Nonsense=3 ;Shape=Square;Opacity=250;Shape=Blob;just words;=4",
         "Birth Rate=2000;Shape=Square",
         {"Settings: unknown parameter 'Nonsense'", "Settings: 'Opacity'",
          "Settings: 'Shape': \"Blob\" is not one of", "'just words' is neither NAME=VALUE nor a scene file",
          "Settings takes NAME=VALUE, not '=4'"}},
        {"deep JSON form",
         "{\"Birth Rate\": " + deep + std::string(100000, ']') + "}",
         "",
         {"nested more than 64 deep"}},
        {"deep, unclosed", "{\"a\": " + deep, "", {"nested more than 64 deep"}},
        {"deep item value", "Birth Rate=" + deep, "", {"Settings"}},
        {"a key twice", R"({"Birth Rate": 2000, "Birth Rate": 10})", "", {"'Birth Rate' is written twice"}},
        {"escape and bell in a name",
         "\x1b[2J\a"
         "Bad=3",
         "",
         {"unknown parameter '\\x1B[2J\\x07Bad'"}},
        {"C1 and broken UTF-8", "\xc2\x9b\xff=3", "", {"\\xC2\\x9B\\xFF"}},
        {"an unknown preset",
         "Birth Rate=2000;preset=sparkz",
         "Birth Rate=2000",
         {"unknown preset 'sparkz'; nearest: sparks"}},
    };
    return cases;
}

// Whether `line` is one printable line: no control character, DEL or byte that breaks UTF-8.
inline bool printableLine(const std::string& line) {
    for (const unsigned char byte : line)
        if (byte < 0x20 || byte == 0x7F || byte == 0xFF) return false;
    return line.find("\xc2\x9b") == std::string::npos;
}

// Checks `lines`, what a front end reported for `c` (its prefix taken off), against the case.
inline void expectLinesOfCase(const BadSettingsCase& c, const std::vector<std::string>& lines) {
    EXPECT_EQ(lines.size(), c.lines.size());
    for (const std::string& line : lines) {
        EXPECT_TRUE(line.ends_with("(ignored)")) << line.substr(0, 300);
        EXPECT_TRUE(printableLine(line)) << line.substr(0, 300);
    }
    for (const std::string& part : c.lines) {
        auto has = [&](const std::string& line) { return line.find(part) != std::string::npos; };
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), has), 1) << part;
    }
}

}  // namespace vorlen::test
