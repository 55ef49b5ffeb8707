// The message format as plain data, for hosts and tools that walk it: the
// tags, the payload fields and each kind's type code, tag, trace name and
// fields, expanded from QarMsgKinds.def.
#ifndef QARMSGKINDS_H
#define QARMSGKINDS_H

#include <cstddef>

// The payload fields, numbered from 1 in the list's order.
enum : int {
    MSGFIELD_NONE = 0,
#define QARMSG_FIELD(ID, name) MSGFIELD_##ID,
#include "QarMsgKinds.def"
    MSGFIELD_END
};

// A tag pair by its word: "ndat" stands for <ndat> and </ndat>. iScanCode is
// what the parser's scan gives for the opening tag (TAG_NDAT).
struct tagMSGTAGINFO {
    const char* pszWord;
    int iScanCode;
};

// the pair around every message
#define QARMSG_MESSAGE_TAG(ID, word, scan)                                                         \
    inline constexpr tagMSGTAGINFO QARMSG_MESSAGE_TAG_INFO = {word, scan};
#include "QarMsgKinds.def"

// the pairs around payload fields
inline constexpr tagMSGTAGINFO QARMSG_FIELD_TAG_INFO[] = {
#define QARMSG_FIELD_TAG(ID, word, scan) {word, scan},
#include "QarMsgKinds.def"
};

// "data" for MSGFIELD_DATA and so on, as the qarmsg tool's JSON names each
// field; null for no field
constexpr const char* pszMsgFieldName(int iField) {
    switch (iField) {
#define QARMSG_FIELD(ID, name)                                                                     \
    case MSGFIELD_##ID:                                                                            \
        return name;
#include "QarMsgKinds.def"
    default:
        return nullptr;
    }
}

// A payload field of a kind. pszTag is the word of the pair around the text,
// or around each item of a list; null for a text alone in its kind's section.
struct tagMSGFIELDINFO {
    int iField;
    const char* pszName; // as the qarmsg tool's JSON names it: "data"
    const char* pszTag;
    bool bIsList;
};

// A kind: its text is <msg><pszTag>, the fields in order, </pszTag></msg>.
struct tagMSGKINDINFO {
    int iCode;
    const char* pszTag;  // "bcst"
    const char* pszName; // as the traces name it: "Broadcast"
    const tagMSGFIELDINFO* lpFields;
    std::size_t nFields;
};

namespace qarmsg61_kinds {

#define QARMSG_FIELD_TAG(ID, word, scan) inline constexpr const char* tag_##ID = word;
#include "QarMsgKinds.def"

#define QARMSG_TEXT(FIELD, member, TAG)                                                            \
    {MSGFIELD_##FIELD, pszMsgFieldName(MSGFIELD_##FIELD), tag_##TAG, false},
#define QARMSG_BARE(FIELD, member)                                                                 \
    {MSGFIELD_##FIELD, pszMsgFieldName(MSGFIELD_##FIELD), nullptr, false},
#define QARMSG_LIST(FIELD, member, TAG)                                                            \
    {MSGFIELD_##FIELD, pszMsgFieldName(MSGFIELD_##FIELD), tag_##TAG, true},
#define QARMSG_KIND(ID, code, tag, name, Record, fields)                                           \
    inline constexpr tagMSGFIELDINFO fields_##ID[] = {fields};
#include "QarMsgKinds.def"

} // namespace qarmsg61_kinds

// every kind, in code order
inline constexpr tagMSGKINDINFO QARMSG_KIND_INFO[] = {
#define QARMSG_KIND(ID, code, tag, name, Record, fields)                                           \
    {code, tag, name, qarmsg61_kinds::fields_##ID,                                                 \
     sizeof qarmsg61_kinds::fields_##ID / sizeof qarmsg61_kinds::fields_##ID[0]},
#include "QarMsgKinds.def"
};

inline constexpr std::size_t QARMSG_KIND_COUNT =
    sizeof QARMSG_KIND_INFO / sizeof QARMSG_KIND_INFO[0];

// the kind with that type code, or null
constexpr const tagMSGKINDINFO* lpFindMsgKind(int iCode) {
    for (const tagMSGKINDINFO& kind : QARMSG_KIND_INFO)
        if (kind.iCode == iCode)
            return &kind;
    return nullptr;
}

#endif
