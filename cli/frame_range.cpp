/*
 * Turns the text of a frame list into frame numbers. parseFrameList cuts the text at commas and
 * trims each entry, appendPart expands one entry onto the shared list, and parseFrameNumber
 * converts each number in it. Failures go through badRange, which throws, so a caller gets a
 * complete list or none. frameSpan does no parsing and only counts from one frame to another.
 */
#include "frame_range.h"

#include <charconv>
#include <set>
#include <string_view>

#include "scene/input_error.h"
#include "scene/render_session.h"
#include "scene_names.h"

namespace vorlen::cli {
namespace {

// Frames above this are surely a typo; they would also overflow the module's time arithmetic.
constexpr int kMaxFrame = static_cast<int>(scene::kMaxFrameNumber);
// More frames than any render would take; a bound on what one list may expand to.
constexpr size_t kMaxFrameCount = scene::kMaxFramesPerRender;

[[noreturn]] void badRange(std::string_view part, const std::string& why) {
    throw InputError("bad frame range '" + std::string(part) + "': " + why);
}

// digits is the piece to convert; part is the entry it came from, for the message. from_chars
// accepts a minus sign, so a negative value can be returned: "5--3" yields an end of -3, which
// appendPart rejects because it lies before the start.
int parseFrameNumber(std::string_view digits, std::string_view part) {
    if (digits.empty()) badRange(part, "expected a frame number");
    int value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc::result_out_of_range || (ec == std::errc() && value > kMaxFrame))
        badRange(part, "frame number too large");
    // from_chars stops at the first character it cannot use, so "12a" converts to 12 and is caught
    // by the end pointer.
    if (ec != std::errc() || end != digits.data() + digits.size())
        badRange(part, "'" + std::string(digits) + "' is not a frame number");
    return value;
}

// part must not be empty, since front() is read. seen may be null, and then no duplicates are
// looked for.
void appendPart(std::string_view part, std::vector<int>& frames, std::set<int>* seen) {
    int first = 0, last = 0, step = 1;
    const size_t dash = part.find('-', 1);  // a leading '-' is a negative number, rejected below
    if (part.front() == '-') badRange(part, "frames start at 0");
    if (dash == std::string_view::npos) {
        first = last = parseFrameNumber(part, part);
    } else {
        first = parseFrameNumber(part.substr(0, dash), part);
        std::string_view rest = part.substr(dash + 1);
        const size_t x = rest.find('x');
        // Without an 'x' the npos length takes the rest of the entry. "0-99x3" gives first 0, last
        // 99 and step 3.
        last = parseFrameNumber(rest.substr(0, x), part);
        if (x != std::string_view::npos) step = parseFrameNumber(rest.substr(x + 1), part);
        if (step < 1) badRange(part, "step must be at least 1");
        if (last < first) badRange(part, "end comes before start");
    }
    // Tested before expanding, so a huge range costs no memory. 0-99x3 counts as 99 / 3 + 1 = 34
    // frames; repeats that would be dropped below are counted too.
    if (static_cast<size_t>((last - first) / step) + 1 + frames.size() > kMaxFrameCount)
        badRange(part, "more than " + std::to_string(kMaxFrameCount) + " frames in one render");
    // f is wider than int so that the final step past last cannot overflow.
    for (long long f = first; f <= last; f += step)
        if (!seen || seen->insert(static_cast<int>(f)).second) frames.push_back(static_cast<int>(f));
}

}  // namespace

std::vector<int> parseFrameList(const std::string& text) {
    std::vector<int> frames;
    std::set<int> seen;  // only a comma list can name a frame twice
    // A single entry cannot repeat a frame, so it is spared the set.
    const bool several = text.find(',') != std::string::npos;
    std::string_view rest(text);
    while (true) {
        const size_t comma = rest.find(',');
        std::string_view part = rest.substr(0, comma);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
        // Catches an empty text, "1,,2" and a trailing comma, and keeps appendPart's precondition.
        if (part.empty()) badRange(text, "empty entry");
        appendPart(part, frames, several ? &seen : nullptr);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return frames;
}

// Returns an empty list when last is below first.
std::vector<int> frameSpan(int first, int last) {
    std::vector<int> frames;
    for (int f = first; f <= last; ++f) frames.push_back(f);
    return frames;
}

}  // namespace vorlen::cli
