// A record's payload fields, each beside its descriptor, expanded from
// QarMsgKinds.def: the one place where the tool reaches the record classes'
// members.
#ifndef QARMSG_TOOL_RECORDFIELDS_H
#define QARMSG_TOOL_RECORDFIELDS_H

#include <cstddef>

#include <QarMsgKinds.h>
#include <QarMsgRecords.h>

namespace recordfields {

// KindBROADCAST and the others: visit(r, f) calls f(info, member) for each
// payload field of r, a record of the kind, in text order.
#define QARMSG_FIELD_ANY(FIELD, member) f(kind.lpFields[i++], r.member);
#define QARMSG_KIND(ID, kCode, kTag, kName, kRecord, kFields)                                      \
    struct Kind##ID {                                                                              \
        using Record = kRecord;                                                                    \
        static const tagMSGKINDINFO& info() { return *lpFindMsgKind(kCode); }                      \
        template <class R, class F> static void visit(R& r, F&& f) {                               \
            const tagMSGKINDINFO& kind = info();                                                   \
            std::size_t i = 0;                                                                     \
            kFields                                                                                \
        }                                                                                          \
    };
#include <QarMsgKinds.def>

// Calls f(Kind{}) for each kind, in code order.
template <class F> void forEachKind(F&& f) {
#define QARMSG_KIND(ID, kCode, kTag, kName, kRecord, kFields) f(Kind##ID{});
#include <QarMsgKinds.def>
}

} // namespace recordfields

#endif
