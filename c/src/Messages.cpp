// Build, parse and read through handles, and the cut of a stream.
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include <QarMsgBuilder.h>
#include <QarMsgParser.h>
#include <QarMsgReader.h>
#include <QarMsgStream.h>

#include "Guard.h"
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

// The record that a Reader (the parser or the reader) makes of the text.
template <class Reader>
int readWith(const char* text, size_t size, qarmsg_record** out, tagBCMSG* (Reader::*read)()) {
    if (out == nullptr)
        return QARMSG_EINVAL;
    *out = nullptr;
    if (text == nullptr && size > 0)
        return QARMSG_EINVAL;
    const capi::CallScope call;
    return capi::guarded([&] {
        Reader reader(std::string(text == nullptr ? "" : text, size));
        return handOut((reader.*read)(), out);
    });
}

// A copy of the text for the host, which frees it through qarmsg_text_free,
// in this library's runtime, whichever its own is. Taken from operator new,
// as the library's other allocations are, so that a replaced one (the
// out-of-memory tests) fails it too: the guard's QARMSG_ENOMEM.
int handOut(const std::string& text, qarmsg_text* out) {
    auto* data = new char[text.size() + 1];
    std::memcpy(data, text.c_str(), text.size() + 1);
    out->data = data;
    out->size = text.size();
    return QARMSG_OK;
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
    capi::Thread& t = capi::thread();
    const capi::CallScope call(t);
    return capi::guarded([&] {
        // Built into the thread's text, whose room a build that fits takes
        // without allocating, so that a build allocates only the host's copy.
        // The text is taken out for the build: one that a host's sink makes
        // during it finds none and makes its own. A thread keeps no more
        // than a small text's room between builds.
        constexpr std::size_t kKept = 4096;
        std::string text = std::move(t.text);
        const bool built = CQarMsgBuilder(capi::recordOf(rec)).bBuildMessage(text);
        const int result = built ? handOut(text, out) : int{QARMSG_REFUSED};
        if (text.capacity() <= kKept)
            t.text = std::move(text);
        return result;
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
    return readWith<CQarMsgParser>(text, size, out, &CQarMsgParser::lpParseMsg);
}

int QARMSG_CALL qarmsg_read(const char* text, size_t size, qarmsg_record** out) {
    return readWith<CQarMsgReader>(text, size, out, &CQarMsgReader::lpReadMsg);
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
