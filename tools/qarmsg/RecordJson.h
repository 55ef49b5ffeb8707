// Message records against JSON objects: "type" (the code, or the kind's tag
// name when reading), "kind" (the tag name) and the payload fields by their
// record names without the type prefix.
#ifndef QARMSG_TOOL_RECORDJSON_H
#define QARMSG_TOOL_RECORDJSON_H

#include <memory>
#include <string>

#include <QarMsgRecords.h>
#include <nlohmann/json.hpp>

#include "ByteText.h"

// The record that a JSON object describes; "kind" is optional and must agree
// with "type". Throws ToolError (bad input) for anything else.
std::unique_ptr<tagBCMSG> recordFromJson(const nlohmann::json& object, ByteMode mode);

// The records of every kind for --help: the kinds of one set of fields on a
// line, each by its tag and code.
std::string recordsHelp();

// The JSON object of a record, keys in the order type, kind, payload.
nlohmann::ordered_json jsonFromRecord(const tagBCMSG& record, ByteMode mode);

#endif
