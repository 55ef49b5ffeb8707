/*
 * Parses JSON text under a callback that keeps one set of keys per open object, because nlohmann's
 * parser alone accepts repeated keys. The parser's own exceptions are reworded as bad input.
 */
#include "StrictJson.h"

#include <set>
#include <vector>

using nlohmann::json;

std::string plainMessage(const json::exception& e) {
    const std::string what = e.what();
    const std::size_t end = what.find("] ");
    // past the "] " itself; a message without one stays whole
    return end == std::string::npos ? what : what.substr(end + 2);
}

ToolError jsonError(const json::exception& e) {
    const bool malformed = dynamic_cast<const json::parse_error*>(&e) != nullptr;
    return badInput((malformed ? "malformed JSON: " : "unusable JSON: ") + plainMessage(e));
}

json strictJson(const std::string& text) {
    // the keys seen so far in each object being read, innermost last
    std::vector<std::set<std::string>> open;
    const json::parser_callback_t check = [&open](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start) {
            open.emplace_back();
        } else if (event == json::parse_event_t::object_end) {
            open.pop_back();
        } else if (event == json::parse_event_t::key) {
            const std::string& key = parsed.get_ref<const std::string&>();
            // false for a key this object already has; {"a":{"a":1}} passes, as the inner object
            // has its own set
            if (!open.back().insert(key).second)
                throw badInput("duplicate key " +
                               json(key).dump(-1, ' ', false, json::error_handler_t::replace));
        }
        return true;
    };
    // the callback's ToolError is no json::exception, so it leaves past this catch unchanged
    try {
        return json::parse(text, check);
    } catch (const json::exception& e) {
        throw jsonError(e);
    }
}
