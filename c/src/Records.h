// The record behind a qarmsg_record handle, and its fields by number.
#ifndef QARMSG61C_RECORDS_H
#define QARMSG61C_RECORDS_H

#include <string>
#include <vector>

#include <QarMsgRecords.h>

#include "qarmsg61c.h"

// A handle is the library's own record: nothing is wrapped around it.
struct qarmsg_record;

namespace capi {

inline tagBCMSG* recordOf(qarmsg_record* rec) {
    return reinterpret_cast<tagBCMSG*>(rec);
}
inline const tagBCMSG* recordOf(const qarmsg_record* rec) {
    return reinterpret_cast<const tagBCMSG*>(rec);
}
inline qarmsg_record* handleOf(tagBCMSG* record) {
    return reinterpret_cast<qarmsg_record*>(record);
}

// The member of a record that holds a field: a text or a list, or neither
// when the record's kind has no such field.
struct Member {
    std::string* text = nullptr;
    std::vector<std::string>* list = nullptr;
};
Member memberOf(tagBCMSG& record, int field);

} // namespace capi

#endif
