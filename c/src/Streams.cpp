// The stream reader through a handle: the library's reader and the traces
// of the message it gave last.
#include <memory>
#include <new>

#include <QarMsgStream.h>

#include "Guard.h"
#include "Records.h"
#include "Traces.h"

// Two trace buffers take turns, so that the trace of the last message stays readable while the
// next one is being read. With given 0 the new trace goes to traces[1]; once that message is
// given, given is 1 and traces[0] is the one to write next.
struct qarmsg_stream {
    explicit qarmsg_stream(CQarMsgStreamReader::EMode mode, size_t maxMessage) noexcept
        : reader(mode, maxMessage) {}
    CQarMsgStreamReader reader;
    // of the message given last, traces[given], and of the one being read
    // until it is given
    capi::KeptTrace traces[2];
    unsigned given = 0;
    capi::KeptTrace& fresh() noexcept { return traces[given ^ 1U]; }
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

// The first attempt runs outside the guard, and only when it returns false do the same bytes go to
// Feed, which may throw. So bFeedInPlace must have taken none of them when it returns false, or
// they would be in the stream twice.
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

// QARMSG_REFUSED and QARMSG_TOOLONG also use up a turn: *out stays null, but the trace now belongs
// to that message. After QARMSG_INCOMPLETE the trace of the message before is still the one given.
int QARMSG_CALL qarmsg_stream_next(qarmsg_stream* s, qarmsg_record** out) {
    if (out == nullptr)
        return QARMSG_EINVAL;
    *out = nullptr;
    if (s == nullptr)
        return QARMSG_EINVAL;
    // what a host that asks after every byte mostly hears, at no call's cost
    if (s->reader.bWaiting())
        return QARMSG_INCOMPLETE;
    const capi::CallScope call(&s->fresh());
    return capi::guarded([&] {
        // Owns the record until release() hands it to the host, so an exception before that frees
        // it.
        std::unique_ptr<tagBCMSG> record;
        const CQarMsgStreamReader::EResult result = s->reader.eNext(record);
        if (result == CQarMsgStreamReader::EResult::Incomplete)
            return QARMSG_INCOMPLETE;
        // sealed as it is given, so that reading it writes nothing
        s->fresh().seal();
        // The flip must follow seal(), because fresh() names the other buffer from here on.
        s->given ^= 1U;
        if (result == CQarMsgStreamReader::EResult::Refused)
            return QARMSG_REFUSED;
        if (result == CQarMsgStreamReader::EResult::TooLong)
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
    // With keeping switched off the answer is an empty text, whatever the buffers still hold from
    // before. Relaxed order is enough for reading the flag by itself.
    if (!capi::g_keep.load(std::memory_order_relaxed)) {
        *text = "";
        *size = 0;
        return QARMSG_OK;
    }
    *text = s->traces[s->given].text();
    *size = s->traces[s->given].size();
    return QARMSG_OK;
}

// Tells whether the input stopped between messages: anything still pending gives QARMSG_INCOMPLETE
// along with its amount. It changes nothing in the stream, so feeding may go on afterwards.
int QARMSG_CALL qarmsg_stream_end(const qarmsg_stream* s, size_t* pending) {
    if (s == nullptr || pending == nullptr)
        return QARMSG_EINVAL;
    *pending = s->reader.nPending();
    return *pending == 0 ? QARMSG_OK : QARMSG_INCOMPLETE;
}

} // extern "C"
