// Records through handles: made by kind, their fields reached by number as
// QarMsgKinds.def places them.
#include "Records.h"

#include <QarMsgKinds.h>

#include "Guard.h"

// The numbers of the header are the list's.
#define QARMSG_FIELD(ID, name)                                                                     \
    static_assert(int{QARMSG_FIELD_##ID} == int{MSGFIELD_##ID},                                    \
                  "the C interface numbers " name " as the list");
#include <QarMsgKinds.def>
// The asserts above walk the list alone, so a field that only the header had would slip past them;
// comparing the two end markers catches one that moves the end.
static_assert(int{QARMSG_FIELD_END} == int{MSGFIELD_END}, "the C interface names every field");

namespace capi {

// The switch is generated from QarMsgKinds.def, one case for each kind, and iMsgType alone picks
// the record type, so it must never be changed on a living record. An unknown code or a field the
// kind lacks leaves both pointers null. What is returned points into the record and is good only
// as long as the record is.
Member memberOf(tagBCMSG& record, int field) {
    Member m;
    switch (record.iMsgType) {
// a text, in a tag pair or bare; a list apart
#define QARMSG_FIELD_ANY(FIELD, member)                                                            \
    if (field == MSGFIELD_##FIELD)                                                                 \
        m.text = &r.member;
// A list member is a vector, which m.text could not point to, so it gets a macro of its own. At
// most one of the two pointers is set, and callers tell the cases apart by that.
#define QARMSG_LIST(FIELD, member, TAG)                                                            \
    if (field == MSGFIELD_##FIELD)                                                                 \
        m.list = &r.member;
// The braces give each case its own r of its own record type. The static_cast checks nothing at
// run time: it is right only because the record was made as the kRecord that belongs to kCode.
#define QARMSG_KIND(ID, kCode, kTag, kName, kRecord, kFields)                                      \
    case kCode: {                                                                                  \
        auto& r = static_cast<kRecord&>(record);                                                   \
        kFields break;                                                                             \
    }
#include <QarMsgKinds.def>
    default:
        break;
    }
    return m;
}

namespace {

// A new record of the kind with that code, or null for no kind.
tagBCMSG* newRecord(int code) {
    tagBCMSG* record = nullptr;
    switch (code) {
#define QARMSG_KIND(ID, kCode, kTag, kName, kRecord, kFields)                                      \
    case kCode:                                                                                    \
        record = new kRecord();                                                                    \
        break;
#include <QarMsgKinds.def>
    default:
        return nullptr;
    }
    // Set here for every kind, because memberOf picks its cast by this code.
    record->iMsgType = code;
    return record;
}

} // namespace

} // namespace capi

using capi::memberOf;
using capi::recordOf;

extern "C" {

// The code is looked up before anything is allocated, so an unknown one is QARMSG_EINVAL and not a
// null handle with QARMSG_OK. If the allocation throws, *out is still null.
int QARMSG_CALL qarmsg_record_new(int code, qarmsg_record** out) {
    if (out == nullptr)
        return QARMSG_EINVAL;
    *out = nullptr;
    if (lpFindMsgKind(code) == nullptr)
        return QARMSG_EINVAL;
    return capi::guarded([&] {
        *out = capi::handleOf(capi::newRecord(code));
        return QARMSG_OK;
    });
}

// A null handle is allowed, as delete ignores null. Pointers that qarmsg_record_get gave out for
// this record end with it.
void QARMSG_CALL qarmsg_record_free(qarmsg_record* rec) {
    delete recordOf(rec);
}

int QARMSG_CALL qarmsg_record_code(const qarmsg_record* rec) {
    return rec == nullptr ? 0 : recordOf(rec)->iMsgType;
}

// Replaces the whole text with size bytes, zero bytes included; null data with size 0 empties it.
// A list field is refused, since memberOf then leaves text null.
int QARMSG_CALL qarmsg_record_set(qarmsg_record* rec, int field, const char* data, size_t size) {
    if (rec == nullptr || (data == nullptr && size > 0))
        return QARMSG_EINVAL;
    const capi::Member m = memberOf(*recordOf(rec), field);
    if (m.text == nullptr)
        return QARMSG_EINVAL;
    return capi::guarded([&] {
        // assign() leaves the field as it was if it throws
        m.text->assign(data == nullptr ? "" : data, size);
        return QARMSG_OK;
    });
}

int QARMSG_CALL qarmsg_record_append(qarmsg_record* rec, int field, const char* data, size_t size) {
    if (rec == nullptr || (data == nullptr && size > 0))
        return QARMSG_EINVAL;
    const capi::Member m = memberOf(*recordOf(rec), field);
    if (m.list == nullptr)
        return QARMSG_EINVAL;
    return capi::guarded([&] {
        // Growing the vector may move the strings already in it, so pointers got earlier from
        // qarmsg_record_get for this list must not be used after an append.
        m.list->emplace_back(data == nullptr ? "" : data, size);
        return QARMSG_OK;
    });
}

// A text counts as 1 even when it is empty, and a list as its length, so one loop over i below the
// count reads either through qarmsg_record_get. A field the kind lacks gives 0.
size_t QARMSG_CALL qarmsg_record_count(const qarmsg_record* rec, int field) {
    if (rec == nullptr)
        return 0;
    // reading only: the member is not changed through the handle's constness
    const capi::Member m = memberOf(*const_cast<tagBCMSG*>(recordOf(rec)), field);
    return m.list != nullptr ? m.list->size() : m.text != nullptr ? 1 : 0;
}

// Lends the record's own bytes without a copy; they hold until the field is changed or the record
// freed. A text answers to i 0 alone, a list of two to 0 and 1, with 2 refused. The bytes end in a
// zero, but size is the true length if the text holds zeros itself.
int QARMSG_CALL qarmsg_record_get(const qarmsg_record* rec, int field, size_t i, const char** data,
                                  size_t* size) {
    if (data == nullptr || size == nullptr)
        return QARMSG_EINVAL;
    *data = nullptr;
    *size = 0;
    if (rec == nullptr)
        return QARMSG_EINVAL;
    const capi::Member m = memberOf(*const_cast<tagBCMSG*>(recordOf(rec)), field);
    const std::string* text = nullptr;
    if (m.text != nullptr && i == 0)
        text = m.text;
    else if (m.list != nullptr && i < m.list->size())
        text = &(*m.list)[i];
    if (text == nullptr)
        return QARMSG_EINVAL;
    *data = text->c_str();
    *size = text->size();
    return QARMSG_OK;
}

} // extern "C"
