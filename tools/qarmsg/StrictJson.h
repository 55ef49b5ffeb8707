// JSON text to a value, strictly: a malformed text or an object that names a
// key twice is bad input, never a value in which the last key won.
#ifndef QARMSG_TOOL_STRICTJSON_H
#define QARMSG_TOOL_STRICTJSON_H

#include <string>

#include <nlohmann/json.hpp>

// Throws ToolError (bad input) naming what is wrong.
nlohmann::json strictJson(const std::string& text);

#endif
