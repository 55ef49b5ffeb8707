#include "RecordJson.h"

#include <algorithm>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ToolError.h"

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// The one place that names each record's payload fields, in record order.
template <class R, class F> void visitFields(R& r, F&& f) {
    using T = std::remove_const_t<R>;
    if constexpr (std::is_same_v<T, tagBROADCASTMSG> || std::is_same_v<T, tagNOTIFYMSG>) {
        f("data", r.strData);
    } else if constexpr (std::is_same_v<T, tagTARGETSMSG>) {
        f("targets", r.saTargets);
    } else if constexpr (std::is_same_v<T, tagATTACHMSG>) {
        f("guid", r.strGuid);
        f("name", r.strName);
    } else if constexpr (std::is_same_v<T, tagSTATEMSG>) {
        f("state", r.strState);
    } else if constexpr (std::is_same_v<T, tagSELECTSERVERMSG>) {
        f("server", r.strServer);
    } else {
        static_assert(std::is_same_v<T, tagSETREPOSMSG>);
        f("guid", r.strGuid);
    }
}

struct Kind;
using FromJson = std::unique_ptr<tagBCMSG> (*)(const json&, const Kind&, ByteMode);
using ToJson = bool (*)(const tagBCMSG&, const Kind&, ByteMode, ordered_json&);

struct Kind {
    const char* tag;
    int code;
    FromJson fromJson;
    ToJson toJson;
};

// A value as JSON text for the errors, on one line whatever its bytes.
std::string shown(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string quoted(const std::string& s) {
    return shown(json(s));
}

// What a value is, for the errors: "a number", "the number 1.5", "null".
std::string describe(const json& value) {
    if (value.is_number_float())
        return "the number " + value.dump();
    if (value.is_null())
        return "null";
    const std::string name = value.type_name();
    return (name == "array" || name == "object" ? "an " : "a ") + name;
}

// label is the field as errors show it: "data", "targets"[2]
void readField(const json& value, const std::string& label, ByteMode mode, std::string& out) {
    if (!value.is_string())
        throw badInput(label + " must be a string, not " + describe(value));
    out = bytesFromJson(value.get_ref<const std::string&>(), mode, label);
}

void readField(const json& value, const std::string& label, ByteMode mode,
               std::vector<std::string>& out) {
    if (!value.is_array())
        throw badInput(label + " must be an array of strings, not " + describe(value));
    out.resize(value.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        readField(value[i], label + "[" + std::to_string(i) + "]", mode, out[i]);
}

ordered_json fieldJson(const std::string& bytes, ByteMode mode) {
    return jsonFromBytes(bytes, mode);
}

ordered_json fieldJson(const std::vector<std::string>& texts, ByteMode mode) {
    ordered_json array = ordered_json::array();
    for (const std::string& text : texts)
        array.push_back(jsonFromBytes(text, mode));
    return array;
}

template <class R>
std::unique_ptr<tagBCMSG> recordOf(const json& object, const Kind& kind, ByteMode mode) {
    auto record = std::make_unique<R>();
    record->iMsgType = kind.code;
    std::vector<std::string_view> names;
    visitFields(*record, [&](const char* name, auto& field) {
        names.emplace_back(name);
        const auto value = object.find(name);
        if (value == object.end())
            throw badInput(std::string("a record of kind ") + kind.tag + " needs " + quoted(name));
        readField(*value, quoted(name), mode, field);
    });
    for (const auto& item : object.items()) {
        const std::string& key = item.key();
        if (key != "type" && key != "kind" &&
            std::find(names.begin(), names.end(), key) == names.end())
            throw badInput(std::string("a record of kind ") + kind.tag + " has no key " +
                           quoted(key));
    }
    return record;
}

template <class R>
bool jsonOf(const tagBCMSG& base, const Kind& kind, ByteMode mode, ordered_json& out) {
    const R* record = dynamic_cast<const R*>(&base);
    if (record == nullptr)
        return false;
    out["type"] = kind.code;
    out["kind"] = kind.tag;
    visitFields(*record,
                [&](const char* name, const auto& field) { out[name] = fieldJson(field, mode); });
    return true;
}

template <class R> constexpr Kind kindOf(const char* tag, int code) {
    return {tag, code, recordOf<R>, jsonOf<R>};
}

constexpr Kind kKinds[] = {
    kindOf<tagBROADCASTMSG>("bcst", BCMSG_BROADCAST),
    kindOf<tagTARGETSMSG>("addt", BCMSG_ADDTARGETS),
    kindOf<tagTARGETSMSG>("delt", BCMSG_DELTARGETS),
    kindOf<tagATTACHMSG>("atch", BCMSG_ATTACH),
    kindOf<tagNOTIFYMSG>("ntfy", BCMSG_NOTIFY),
    kindOf<tagNOTIFYMSG>("lnfy", BCMSG_LOCALNOTIFY),
    kindOf<tagNOTIFYMSG>("anfy", BCMSG_NOTIFYALL),
    kindOf<tagNOTIFYMSG>("alnt", BCMSG_LOCALNOTIFYALL),
    kindOf<tagSTATEMSG>("stat", BCMSG_STATE),
    kindOf<tagSELECTSERVERMSG>("sels", BCMSG_SELECTSERVER),
    kindOf<tagSETREPOSMSG>("setr", BCMSG_SETREPOS),
};

// The kind a "type" value names, or null. Numbers compare by value,
// so a code given as an unsigned or out-of-range integer is simply no kind.
const Kind* findKind(const json& value) {
    for (const Kind& kind : kKinds)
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
    if (named != object.end() && !(named->is_string() && *named == kind->tag))
        throw badInput("\"kind\" " + shown(*named) + " does not match type " + shown(*type) +
                       ", which is " + kind->tag);
    return *kind;
}

} // namespace

std::unique_ptr<tagBCMSG> recordFromJson(const json& object, ByteMode mode) {
    if (!object.is_object())
        throw badInput("the record must be a JSON object, not " + describe(object));
    const Kind& kind = kindOfRecord(object);
    return kind.fromJson(object, kind, mode);
}

ordered_json jsonFromRecord(const tagBCMSG& record, ByteMode mode) {
    ordered_json out = ordered_json::object();
    for (const Kind& kind : kKinds)
        if (record.iMsgType == kind.code && kind.toJson(record, kind, mode, out))
            return out;
    throw ToolError(kExitRefused, "the library returned a record of no known kind");
}
