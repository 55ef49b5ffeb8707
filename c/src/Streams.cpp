// The stream reader through a handle: the library's reader and the traces
// of the message it gave last.
#include <memory>
#include <new>
#include <string>

#include <QarMsgStream.h>

#include "Guard.h"
#include "Records.h"
#include "Traces.h"

struct qarmsg_stream {
    explicit qarmsg_stream(CQarMsgStreamReader::EMode mode, size_t maxMessage) noexcept
        : reader(mode, maxMessage) {}
    CQarMsgStreamReader reader;
    std::string trace; // of the message given last
    std::string fresh; // of the message being read, until it is given
};

extern "C" {

int QARMSG_CALL qarmsg_stream_new(int mode, size_t max_message, qarmsg_stream** out) {
    if (out == nullptr)
        return QARMSG_EINVAL;
    *out = nullptr;
    if (mode != QARMSG_STREAM_READ && mode != QARMSG_STREAM_PARSE)
        return QARMSG_EINVAL;
    *out = new (std::nothrow)
        qarmsg_stream(mode == QARMSG_STREAM_READ ? CQarMsgStreamReader::EMode::Read
                                                 : CQarMsgStreamReader::EMode::Parse,
                      max_message);
    return *out != nullptr ? QARMSG_OK : QARMSG_ENOMEM;
}

void QARMSG_CALL qarmsg_stream_free(qarmsg_stream* s) {
    delete s;
}

int QARMSG_CALL qarmsg_stream_feed(qarmsg_stream* s, const char* data, size_t size) {
    if (s == nullptr || (data == nullptr && size > 0))
        return QARMSG_EINVAL;
    if (s->reader.bFeedInPlace(data, size))
        return QARMSG_OK;
    return capi::guarded([&] {
        s->reader.Feed(data, size);
        return QARMSG_OK;
    });
}

int QARMSG_CALL qarmsg_stream_next(qarmsg_stream* s, qarmsg_record** out) {
    if (out == nullptr)
        return QARMSG_EINVAL;
    *out = nullptr;
    if (s == nullptr)
        return QARMSG_EINVAL;
    // what a host that asks after every byte mostly hears, at no call's cost
    if (s->reader.bWaiting())
        return QARMSG_INCOMPLETE;
    const capi::CallScope call(&s->fresh);
    return capi::guarded([&] {
        std::unique_ptr<tagBCMSG> record;
        const CQarMsgStreamReader::EResult given = s->reader.eNext(record);
        if (given == CQarMsgStreamReader::EResult::Incomplete)
            return QARMSG_INCOMPLETE;
        s->trace.swap(s->fresh);
        if (given == CQarMsgStreamReader::EResult::Refused)
            return QARMSG_REFUSED;
        if (given == CQarMsgStreamReader::EResult::TooLong)
            return QARMSG_TOOLONG;
        *out = capi::handleOf(record.release());
        return QARMSG_OK;
    });
}

int QARMSG_CALL qarmsg_stream_position(const qarmsg_stream* s, size_t* number, size_t* offset) {
    if (s == nullptr || number == nullptr || offset == nullptr)
        return QARMSG_EINVAL;
    *number = static_cast<size_t>(s->reader.nNumber());
    *offset = static_cast<size_t>(s->reader.nOffset());
    return QARMSG_OK;
}

int QARMSG_CALL qarmsg_stream_trace(const qarmsg_stream* s, const char** text, size_t* size) {
    if (s == nullptr || text == nullptr || size == nullptr)
        return QARMSG_EINVAL;
    const bool keeping = capi::g_keep.load(std::memory_order_relaxed);
    *text = keeping ? s->trace.c_str() : "";
    *size = keeping ? s->trace.size() : 0;
    return QARMSG_OK;
}

int QARMSG_CALL qarmsg_stream_end(const qarmsg_stream* s, size_t* pending) {
    if (s == nullptr || pending == nullptr)
        return QARMSG_EINVAL;
    *pending = s->reader.nPending();
    return *pending == 0 ? QARMSG_OK : QARMSG_INCOMPLETE;
}

} // extern "C"
