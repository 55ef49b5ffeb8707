/*
 * Turns a JSON object into a record and back through a table with one row per message kind.
 * recordFromJson finds the row by "type" and jsonFromRecord by the record's type code; the row's
 * function then does the work. Both functions take their fields from K::visit, so names and order
 * agree in the two directions, and payload strings pass through the byte conversion of the given
 * mode. Input that does not fit ends in an exception, never in a half-filled record.
 */
#include "RecordJson.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include <QarMsgKinds.h>

#include "RecordFields.h"
#include "StrictJson.h"
#include "ToolError.h"

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

struct Kind;
using FromJson = std::unique_ptr<tagBCMSG> (*)(const json&, const Kind&, ByteMode);
using ToJson = bool (*)(const tagBCMSG&, const Kind&, ByteMode, ordered_json&);

// One row of the table. Its functions are handed the row itself, from which they take the code and
// tag.
struct Kind {
    const char* tag;
    int code;
    FromJson fromJson;
    ToJson toJson;
};

// the rows of the kinds, in code order
const std::vector<Kind>& kinds();

// A value as JSON text for the errors, on one line whatever its bytes.
std::string shown(const json& value) {
    // The replace handler puts U+FFFD for invalid UTF-8 where the strict one would throw, so that
    // making an error message does not itself fail.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string quoted(const std::string& s) {
    return shown(json(s));
}

// What a value is, for the errors: "a number", "the number 1.5", "null".
std::string describe(const json& value) {
    // A float is shown with its value because "a number" would not tell why 1.5 is refused as a
    // type, where integers pass.
    if (value.is_number_float())
        return "the number " + value.dump();
    if (value.is_null())
        return "null";
    const std::string name = value.type_name();
    return (name == "array" || name == "object" ? "an " : "a ") + name;
}

// label is the field as errors show it: "data", "targets"[2]
void readField(const json& value, const std::string& label, ByteMode mode, std::string& out) {
    // The type is checked first because get_ref throws the JSON library's own error on a mismatch,
    // which would not name the field.
    if (!value.is_string())
        throw badInput(label + " must be a string, not " + describe(value));
    out = bytesFromJson(value.get_ref<const std::string&>(), mode, label);
}

void readField(const json& value, const std::string& label, ByteMode mode,
               std::vector<std::string>& out) {
    if (!value.is_array())
        throw badInput(label + " must be an array of strings, not " + describe(value));
    out.resize(value.size());
    // Each item goes through the string overload, so a wrong third item is reported as
    // "targets"[2]; an empty array leaves an empty list.
    for (std::size_t i = 0; i < out.size(); ++i)
        readField(value[i], label + "[" + std::to_string(i) + "]", mode, out[i]);
}

ordered_json fieldJson(const std::string& bytes, ByteMode mode) {
    return jsonFromBytes(bytes, mode);
}

ordered_json fieldJson(const std::vector<std::string>& texts, ByteMode mode) {
    // Starting from array() makes an empty list come out as [], where a default value would be
    // null.
    ordered_json array = ordered_json::array();
    for (const std::string& text : texts)
        array.push_back(jsonFromBytes(text, mode));
    return array;
}

// Fills a record of kind K in two passes: the visit reads each field and fails on a missing one,
// then the loop over the object's keys refuses those that are no field, so a misspelt key is not
// dropped silently.
template <class K>
std::unique_ptr<tagBCMSG> recordOf(const json& object, const Kind& kind, ByteMode mode) {
    auto record = std::make_unique<typename K::Record>();
    record->iMsgType = kind.code;
    std::vector<std::string_view> names;
    K::visit(*record, [&](const tagMSGFIELDINFO& field, auto& member) {
        names.emplace_back(field.pszName);
        const auto value = object.find(field.pszName);
        if (value == object.end())
            throw badInput(std::string("a record of kind ") + kind.tag + " needs " +
                           quoted(field.pszName));
        readField(*value, quoted(field.pszName), mode, member);
    });
    for (const auto& item : object.items()) {
        const std::string& key = item.key();
        // These two keys are let through because kindOfRecord has already checked them.
        if (key != "type" && key != "kind" &&
            std::find(names.begin(), names.end(), key) == names.end())
            throw badInput(std::string("a record of kind ") + kind.tag + " has no key " +
                           quoted(key));
    }
    return record;
}

template <class K>
bool jsonOf(const tagBCMSG& base, const Kind& kind, ByteMode mode, ordered_json& out) {
    const auto* record = dynamic_cast<const typename K::Record*>(&base);
    // Returning before out is touched lets the caller try further rows with an object that is
    // still empty.
    if (record == nullptr)
        return false;
    // ordered_json keeps insertion order, so these assignments fix the order of the output: type,
    // kind, then the fields in text order.
    out["type"] = kind.code;
    out["kind"] = kind.tag;
    K::visit(*record, [&](const tagMSGFIELDINFO& field, const auto& member) {
        out[field.pszName] = fieldJson(member, mode);
    });
    return true;
}

const std::vector<Kind>& kinds() {
    // Built on the first call and unchanged after it, so the pointers and references to rows that
    // findKind and kindOfRecord return stay valid.
    static const std::vector<Kind> all = [] {
        std::vector<Kind> rows;
        recordfields::forEachKind([&rows](auto kind) {
            using K = decltype(kind);
            rows.push_back({K::info().pszTag, K::info().iCode, recordOf<K>, jsonOf<K>});
        });
        return rows;
    }();
    return all;
}

// The kind a "type" value names, or null. Numbers compare by value,
// so a code given as an unsigned or out-of-range integer is simply no kind.
const Kind* findKind(const json& value) {
    // An integer is compared with codes and a string with tags only, so a code written in quotes
    // does not match as a code.
    for (const Kind& kind : kinds())
        if ((value.is_number_integer() && value == kind.code) ||
            (value.is_string() && value == kind.tag))
            return &kind;
    return nullptr;
}

const Kind& kindOfRecord(const json& object) {
    const auto type = object.find("type");
    if (type == object.end())
        throw badInput("the record has no \"type\"");
    if (!type->is_number_integer() && !type->is_string())
        throw badInput("\"type\" must be a type code or a tag name, not " + describe(*type));
    const Kind* kind = findKind(*type);
    if (kind == nullptr)
        throw badInput("type " + shown(*type) + " is no message kind");
    const auto named = object.find("kind");
    // "kind" may be left out, but when given it must be the tag of the row that "type" chose.
    // Output of jsonFromRecord, which has both, therefore passes.
    if (named != object.end() && !(named->is_string() && *named == kind->tag))
        throw badInput("\"kind\" " + shown(*named) + " does not match type " + shown(*type) +
                       ", which is " + kind->tag);
    return *kind;
}

} // namespace

std::unique_ptr<tagBCMSG> recordFromJson(const json& object, ByteMode mode) {
    // each access is checked before it is made; one that throws all the
    // same is still the record's fault, and a line of --each like any other
    try {
        if (!object.is_object())
            throw badInput("the record must be a JSON object, not " + describe(object));
        const Kind& kind = kindOfRecord(object);
        return kind.fromJson(object, kind, mode);
    } catch (const json::exception& e) {
        throw jsonError(e);
    }
}

ordered_json jsonFromRecord(const tagBCMSG& record, ByteMode mode) {
    ordered_json out = ordered_json::object();
    // The code is compared before the cast is tried; a record that fits no row in both falls
    // through to the error.
    for (const Kind& kind : kinds())
        if (record.iMsgType == kind.code && kind.toJson(record, kind, mode, out))
            return out;
    throw ToolError(kExitRefused, "the library returned a record of no known kind");
}

// Groups the kinds by the text of their field list, so kinds with equal fields share one line: two
// that have only "data" give "tag code, tag code: data".
std::string recordsHelp() {
    std::vector<std::pair<std::string, std::string>> lines; // fields, kinds
    for (const tagMSGKINDINFO& kind : QARMSG_KIND_INFO) {
        std::string fields;
        for (std::size_t i = 0; i < kind.nFields; ++i)
            fields += (i == 0 ? "" : ", ") + std::string(kind.lpFields[i].pszName) +
                      (kind.lpFields[i].bIsList ? " (an array of strings)" : "");
        const std::string entry = std::string(kind.pszTag) + " " + std::to_string(kind.iCode);
        // A linear search over a vector keeps the lines in the order in which the table first
        // shows each field list, which a sorted map would not.
        const auto line = std::find_if(lines.begin(), lines.end(),
                                       [&fields](const auto& l) { return l.first == fields; });
        if (line == lines.end())
            lines.emplace_back(fields, entry);
        else
            line->second += ", " + entry;
    }
    std::string help = "Records: {\"type\": code or tag name, then the payload fields}\n";
    // Inside this loop kinds is the second string of the pair and hides the function of that name.
    for (const auto& [fields, kinds] : lines)
        help += "  " + kinds + ": " + fields + "\n";
    return help;
}
