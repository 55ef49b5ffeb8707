// JSON text to a value, strictly: a malformed text or an object that names a
// key twice is bad input, never a value in which the last key won.
#ifndef QARMSG_TOOL_STRICTJSON_H
#define QARMSG_TOOL_STRICTJSON_H

#include <string>

#include <nlohmann/json.hpp>

#include "ToolError.h"

// Throws ToolError (bad input) naming what is wrong.
nlohmann::json strictJson(const std::string& text);

// nlohmann's message without its "[json.exception.name.id] " prefix.
std::string plainMessage(const nlohmann::json::exception& e);

// The bad input that an exception of nlohmann's, met in reading a record,
// stands for: a text that is no JSON is malformed; one that is JSON but
// that nlohmann cannot hold (a number beyond a double) is unusable.
ToolError jsonError(const nlohmann::json::exception& e);

// nlohmann's type_error for a string that is not UTF-8, which a dump with
// error_handler_t::strict throws
inline constexpr int kJsonInvalidUtf8 = 316;

#endif
