// Records of any kind compared and shown field by field, through the table of
// kinds: the tests and the fuzz harnesses hold readers to it.
#ifndef QARMSG61_TESTS_SAMERECORD_H
#define QARMSG61_TESTS_SAMERECORD_H

#include <string>
#include <tuple>
#include <typeinfo>
#include <vector>

#include <QarMsgKinds.h>

namespace records {

// Calls f(kind) for the table's kind of code; false when no kind has it.
template <class F> bool withKind(int code, F&& f) {
    return std::apply(
        [&](const auto&... kind) { return ((kind.iCode == code && (f(kind), true)) || ...); },
        QARMSG_KINDS);
}

// Both null, or of one code, of its kind's exact class, with equal fields.
inline bool same(const tagBCMSG* a, const tagBCMSG* b) {
    if (a == nullptr || b == nullptr)
        return a == b;
    bool equal = false;
    withKind(a->iMsgType, [&](const auto& kind) {
        using R = typename std::decay_t<decltype(kind)>::RecordType;
        if (b->iMsgType != a->iMsgType || typeid(*a) != typeid(R) || typeid(*b) != typeid(R))
            return;
        const auto& ra = static_cast<const R&>(*a);
        const auto& rb = static_cast<const R&>(*b);
        equal =
            std::apply([&](const auto&... f) { return ((ra.*f.pMember == rb.*f.pMember) && ...); },
                       kind.fields);
    });
    return equal;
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
    withKind(r->iMsgType, [&](const auto& kind) {
        using R = typename std::decay_t<decltype(kind)>::RecordType;
        const auto* record = dynamic_cast<const R*>(r);
        if (record == nullptr)
            return;
        std::apply(
            [&](const auto&... f) {
                ((s += std::string(" ") + f.pszName + "=" + shown(record->*f.pMember)), ...);
            },
            kind.fields);
    });
    return s;
}

} // namespace records

#endif
