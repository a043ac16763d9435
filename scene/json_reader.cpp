#include "scene/json_reader.h"

#include <set>
#include <vector>

#include "scene/input_error.h"

namespace vorlen::scene {
namespace {

template <typename Json>
Json readBounded(const std::string& text, const std::string& name) {
    // A stack with one key set per open object; arrays push nothing. So {"a":{"a":1}} passes and
    // {"a":1,"a":2} does not.
    std::vector<std::set<std::string>> open;
    std::string duplicate;
    const typename Json::parser_callback_t noteKeys = [&](int depth, nlohmann::json::parse_event_t event,
                                                          Json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        // The outermost value has depth 0, so a limit of 2 would accept [[1]] and refuse [[[1]]].
        // Throwing here stops the parse at once.
        if ((event == Event::object_start || event == Event::array_start) && depth >= kMaxJsonDepth)
            throw InputError(name + ": bad JSON: lists and objects nested more than " +
                             std::to_string(kMaxJsonDepth) + " deep");
        if (event == Event::object_start) open.emplace_back();
        if (event == Event::object_end && !open.empty()) open.pop_back();
        if (event == Event::key && !open.empty() &&
            !open.back().insert(parsed.template get<std::string>()).second && duplicate.empty())
            duplicate = parsed.template get<std::string>();
        // Returning false would drop the value from the tree.
        return true;
    };
    Json root;
    try {
        root = Json::parse(text, noteKeys);
    } catch (const nlohmann::json::exception& e) {  // parse errors, and numbers beyond a double ("1e999")
        // The library's text names the position and the token, never the tree.
        std::string what = e.what();
        // Cuts the library's leading "[json.exception...] " tag from the message.
        const size_t tag = what.find("] ");
        throw InputError(name + ": bad JSON: " + (tag == std::string::npos ? what : what.substr(tag + 2)));
    }
    // Tested after the parse, so a syntax error is reported ahead of a repeated key.
    if (!duplicate.empty())
        throw InputError(name + ": the key '" + duplicate + "' is written twice in one object");
    return root;
}

}  // namespace

nlohmann::json readJson(const std::string& text, const std::string& name) {
    return readBounded<nlohmann::json>(text, name);
}

nlohmann::ordered_json readOrderedJson(const std::string& text, const std::string& name) {
    return readBounded<nlohmann::ordered_json>(text, name);
}

}  // namespace vorlen::scene
