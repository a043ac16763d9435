// The one door JSON comes in by: scene files, `--set` values, presets, the frei0r "Settings"
// text, the designer's request bodies and the scene files it reopens. Each reader refuses nesting
// deeper than kMaxJsonDepth while parsing (before any recursive walk over the tree: printing,
// copying, comparing) and a key written twice in one object (the parser would keep one silently).
//
//   nlohmann::json body = readJson(req.body, "the request body");   // InputError on bad JSON
//   std::string text = readBoundedFile(path, 1 << 20, "a preset");  // never hangs on a FIFO
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace vorlen::scene {

// The deepest nesting of lists and objects any reader takes.
constexpr int kMaxJsonDepth = 64;

// JSON text as a tree; throws InputError beginning with `name` for malformed text, nesting past
// kMaxJsonDepth and duplicate keys.
nlohmann::json readJson(const std::string& text, const std::string& name);

// The same, keeping keys in the order written.
nlohmann::ordered_json readOrderedJson(const std::string& text, const std::string& name);

// The bytes of the regular file `path`, at most `limit` of them. The file's type and size are
// checked on the opened file before any byte is read, and no more than limit + 1 bytes are read
// whatever it claims, so a FIFO, a device (/dev/zero) or a huge file is refused at once.
// `kind` names the file in messages ("a preset"). Throws InputError.
std::string readBoundedFile(const std::string& path, uint64_t limit, const std::string& kind);

}  // namespace vorlen::scene
