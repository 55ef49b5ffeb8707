// Records of any kind compared and shown field by field. The record class of
// each code and the fields of each class are named here, not taken from the
// library's table of kinds, so that a field the table lost would still be
// compared: the tests and the fuzz harnesses hold readers to this.
#ifndef QARMSG61_TESTS_SAMERECORD_H
#define QARMSG61_TESTS_SAMERECORD_H

#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include <QarMsgRecords.h>

namespace records {

// The record class of a code; null for a code that no kind has.
inline const std::type_info* classOf(int code) {
    switch (code) {
    case BCMSG_BROADCAST:
        return &typeid(tagBROADCASTMSG);
    case BCMSG_ADDTARGETS:
    case BCMSG_DELTARGETS:
        return &typeid(tagTARGETSMSG);
    case BCMSG_ATTACH:
        return &typeid(tagATTACHMSG);
    case BCMSG_NOTIFY:
    case BCMSG_LOCALNOTIFY:
    case BCMSG_NOTIFYALL:
    case BCMSG_LOCALNOTIFYALL:
        return &typeid(tagNOTIFYMSG);
    case BCMSG_STATE:
        return &typeid(tagSTATEMSG);
    case BCMSG_SELECTSERVER:
        return &typeid(tagSELECTSERVERMSG);
    case BCMSG_SETREPOS:
        return &typeid(tagSETREPOSMSG);
    default:
        return nullptr;
    }
}

// A field as the tool's JSON names it, and the tag around it in the text
// (null for a field that is its kind's whole body).
struct Field {
    const char* name;
    const char* tag;
};

// r as T, const when r is
template <class T, class R> auto& as(R& r) {
    return static_cast<std::conditional_t<std::is_const_v<R>, const T, T>&>(r);
}

// Calls f(field, member) for each field of r in text order, member being a
// std::string or the std::vector of a list; false, calling nothing, when r is
// not of its code's exact class. R is tagBCMSG, const or not.
template <class R, class F> bool forEachField(R& r, F&& f) {
    const std::type_info* cls = classOf(r.iMsgType);
    if (cls == nullptr || typeid(r) != *cls)
        return false;
    if (*cls == typeid(tagBROADCASTMSG)) {
        f(Field{"data", "ndat"}, as<tagBROADCASTMSG>(r).strData);
    } else if (*cls == typeid(tagTARGETSMSG)) {
        f(Field{"targets", "name"}, as<tagTARGETSMSG>(r).saTargets);
    } else if (*cls == typeid(tagATTACHMSG)) {
        auto& attach = as<tagATTACHMSG>(r);
        f(Field{"guid", "guid"}, attach.strGuid);
        f(Field{"name", "name"}, attach.strName);
    } else if (*cls == typeid(tagNOTIFYMSG)) {
        f(Field{"data", "ndat"}, as<tagNOTIFYMSG>(r).strData);
    } else if (*cls == typeid(tagSTATEMSG)) {
        f(Field{"state", nullptr}, as<tagSTATEMSG>(r).strState);
    } else if (*cls == typeid(tagSELECTSERVERMSG)) {
        f(Field{"server", nullptr}, as<tagSELECTSERVERMSG>(r).strServer);
    } else {
        f(Field{"guid", "guid"}, as<tagSETREPOSMSG>(r).strGuid);
    }
    return true;
}

// Each field's name and items, a text field as one item.
inline std::vector<std::pair<std::string, std::vector<std::string>>> fieldsOf(const tagBCMSG& r) {
    std::vector<std::pair<std::string, std::vector<std::string>>> fields;
    forEachField(r, [&fields](const Field& f, const auto& member) {
        if constexpr (std::is_same_v<std::decay_t<decltype(member)>, std::string>)
            fields.push_back({f.name, {member}});
        else
            fields.push_back({f.name, member});
    });
    return fields;
}

// Both null, or of one code, of its kind's exact class, with equal fields.
inline bool same(const tagBCMSG* a, const tagBCMSG* b) {
    if (a == nullptr || b == nullptr)
        return a == b;
    const auto exact = [](const tagBCMSG& r) {
        const std::type_info* cls = classOf(r.iMsgType);
        return cls != nullptr && typeid(r) == *cls;
    };
    return a->iMsgType == b->iMsgType && exact(*a) && exact(*b) && fieldsOf(*a) == fieldsOf(*b);
}

inline std::string shown(const std::string& s) {
    return "\"" + s.substr(0, 40) + (s.size() > 40 ? "...\"" : "\"");
}
inline std::string shown(const std::vector<std::string>& items) {
    std::string s = "[";
    for (const std::string& item : items)
        s += (s.size() > 1 ? ", " : "") + shown(item);
    return s + "]";
}

// "null", or the code and each field, for failure messages
inline std::string shown(const tagBCMSG* r) {
    if (r == nullptr)
        return "null";
    std::string s = std::to_string(r->iMsgType);
    forEachField(*r, [&s](const Field& f, const auto& member) {
        s += std::string(" ") + f.name + "=" + shown(member);
    });
    return s;
}

} // namespace records

#endif
