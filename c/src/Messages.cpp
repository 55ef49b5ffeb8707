// Build, parse and read through handles, and the cut of a stream.
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <QarMsgBuilder.h>
#include <QarMsgStream.h>

#include "BuildInto.h"
#include "Guard.h"
#include "InPlace.h"
#include "Records.h"
#include "Traces.h"

namespace {

// A record that the parser or the reader made, handed out, or a refusal.
int handOut(tagBCMSG* record, qarmsg_record** out) {
    if (record == nullptr)
        return QARMSG_REFUSED;
    *out = capi::handleOf(record);
    return QARMSG_OK;
}

// The record that read (the parser's or the reader's) makes of the text.
template <class Read> int readWith(const char* text, size_t size, qarmsg_record** out, Read read) {
    if (out == nullptr)
        return QARMSG_EINVAL;
    *out = nullptr;
    if (text == nullptr && size > 0)
        return QARMSG_EINVAL;
    const capi::CallScope call;
    return capi::guarded([&] {
        return handOut(read(text == nullptr ? std::string_view() : std::string_view(text, size)),
                       out);
    });
}

// Room for a text that the host frees through qarmsg_text_free, in this
// library's runtime, whichever its own is. From operator new, as the
// library's other allocations are, so that a replaced one (the
// out-of-memory tests) fails it too: the guard's QARMSG_ENOMEM.
char* hostText(std::size_t bytes) {
    return new char[bytes];
}

} // namespace

extern "C" {

int QARMSG_CALL qarmsg_build(const qarmsg_record* rec, qarmsg_text* out) {
    if (out == nullptr)
        return QARMSG_EINVAL;
    out->data = nullptr;
    out->size = 0;
    if (rec == nullptr)
        return QARMSG_EINVAL;
    const capi::CallScope call;
    return capi::guarded([&] {
        qarmsg61::internal::BuiltText text{hostText};
        if (!qarmsg61::internal::buildInto(capi::recordOf(rec), text))
            return QARMSG_REFUSED;
        out->data = text.data;
        out->size = text.size;
        return QARMSG_OK;
    });
}

void QARMSG_CALL qarmsg_text_free(qarmsg_text* text) {
    if (text == nullptr)
        return;
    delete[] text->data;
    text->data = nullptr;
    text->size = 0;
}

int QARMSG_CALL qarmsg_parse(const char* text, size_t size, qarmsg_record** out) {
    return readWith(text, size, out, qarmsg61::internal::parseInPlace);
}

int QARMSG_CALL qarmsg_read(const char* text, size_t size, qarmsg_record** out) {
    return readWith(text, size, out, qarmsg61::internal::readInPlace);
}

int QARMSG_CALL qarmsg_next_message(const char* data, size_t size, size_t* length) {
    if (length == nullptr)
        return QARMSG_EINVAL;
    *length = 0;
    if (data == nullptr && size > 0)
        return QARMSG_EINVAL;
    return QarMsgNextMessage(data, size, *length) ? QARMSG_OK : QARMSG_INCOMPLETE;
}

} // extern "C"
