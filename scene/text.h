// Text that arrives from users (arguments, scene files, file names) is bytes: it may hold
// invalid UTF-8 or control characters that must never reach a terminal as they are.
#pragma once

#include <string>
#include <string_view>

namespace vorlen::scene {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view text);

// `text` with NUL, control characters (newlines and tabs included), DEL, the C1 controls (each of
// their two bytes) and bytes that are
// not part of well-formed UTF-8 written as \xNN; valid UTF-8 letters stay as they are.
std::string printableText(std::string_view text);

// printableText on one line: line breaks become spaces and trailing spaces go.
std::string oneLineText(std::string_view text);

}  // namespace vorlen::scene
