// The versions, the results' words, and the table of kinds as the C
// interface walks it.
#include <QarMsgKinds.h>

#include "qarmsg61c.h"

extern "C" {

// Every path returns a string literal, so the host gets a lasting, non-null text that it must not
// free, even for a number that is no result code.
const char* QARMSG_CALL qarmsg_result_text(int result) {
    switch (result) {
    case QARMSG_OK:
        return "ok";
    case QARMSG_REFUSED:
        return "refused";
    case QARMSG_EINVAL:
        return "invalid arguments";
    case QARMSG_ENOMEM:
        return "out of memory";
    case QARMSG_INCOMPLETE:
        return "incomplete";
    case QARMSG_TOOLONG:
        return "message too long";
    default:
        return "unknown result";
    }
}

unsigned QARMSG_CALL qarmsg_abi_version(void) {
    return QARMSG_ABI_VERSION;
}

const char* QARMSG_CALL qarmsg_version(void) {
    return QARMSG61_VERSION_STRING;
}

size_t QARMSG_CALL qarmsg_kind_count(void) {
    return QARMSG_KIND_COUNT;
}

// A host walks the kinds with i from 0 to qarmsg_kind_count() - 1. Each out pointer may be null
// when that value is not wanted, and a bad index leaves all three untouched.
int QARMSG_CALL qarmsg_kind_at(size_t i, int* code, const char** tag, const char** name) {
    if (i >= QARMSG_KIND_COUNT)
        return QARMSG_EINVAL;
    const tagMSGKINDINFO& kind = QARMSG_KIND_INFO[i];
    if (code != nullptr)
        *code = kind.iCode;
    if (tag != nullptr)
        *tag = kind.pszTag;
    if (name != nullptr)
        *name = kind.pszName;
    return QARMSG_OK;
}

size_t QARMSG_CALL qarmsg_kind_field_count(int code) {
    const tagMSGKINDINFO* kind = lpFindMsgKind(code);
    return kind == nullptr ? 0 : kind->nFields;
}

// Here i is a position within the kind, while the value stored is the field number that the record
// calls take. The zero stored first is what a caller finds after an unknown code or an i past the
// end.
int QARMSG_CALL qarmsg_kind_field(int code, size_t i, int* field) {
    if (field == nullptr)
        return QARMSG_EINVAL;
    *field = 0;
    const tagMSGKINDINFO* kind = lpFindMsgKind(code);
    if (kind == nullptr || i >= kind->nFields)
        return QARMSG_EINVAL;
    *field = kind->lpFields[i].iField;
    return QARMSG_OK;
}

const char* QARMSG_CALL qarmsg_field_name(int field) {
    return pszMsgFieldName(field);
}

// The first kind that has the field decides, so the answer holds for every kind only while a field
// is a list in all of them or in none.
int QARMSG_CALL qarmsg_field_is_list(int field) {
    for (const tagMSGKINDINFO& kind : QARMSG_KIND_INFO)
        for (std::size_t i = 0; i < kind.nFields; ++i)
            if (kind.lpFields[i].iField == field)
                return kind.lpFields[i].bIsList ? 1 : 0;
    return 0;
}

} // extern "C"
