// The stream reader through the C interface, which is all that this harness
// links, held to the one-shot cut of tests/support/StreamModel.h. The input
// gives the mode, the bound of a message, the sizes of the feeds in turn
// and then the stream. Each message is taken as soon as it is given and must
// be what the one-shot cut gives, with the feed that makes it known: whole,
// or longer than the bound. Between feeds the stream holds the bytes of the
// message it waits for from its first byte on, CR and LF before it passed
// over; while it drops one, no more than may begin its "</msg>".
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "StreamModel.h"
#include "qarmsg61c.h"

namespace {

using streammodel::Given;
using streammodel::Outcome;

const std::string kClose = std::string("</") + QARMSG_MESSAGE_TAG_INFO.pszWord + ">";

void installSink() {
    FUZZ_CHECK(qarmsg_set_trace_sink(streammodel::collect, nullptr, nullptr) == QARMSG_OK);
}

// Takes every message that the stream gives once fed bytes of it: the
// messages of want from the given-th on that those bytes make known.
void takeEach(qarmsg_stream* s, const Outcome& want, std::size_t fed, std::size_t& given) {
    for (;;) {
        qarmsg_record* rec = nullptr;
        Given got;
        got.result = qarmsg_stream_next(s, &rec);
        FUZZ_CHECK((rec != nullptr) == (got.result == QARMSG_OK));
        FUZZ_CHECK(qarmsg_stream_position(s, &got.number, &got.offset) == QARMSG_OK);
        const char* trace = nullptr;
        std::size_t size = 0;
        FUZZ_CHECK(qarmsg_stream_trace(s, &trace, &size) == QARMSG_OK);
        got.trace.assign(trace, size);
        if (got.result == QARMSG_INCOMPLETE) {
            // none given: the position and the trace are still the last message's
            const Given last = given == 0 ? Given{} : want.given[given - 1];
            FUZZ_CHECK(got.number == last.number && got.offset == last.offset);
            FUZZ_CHECK(got.trace == last.trace);
            break;
        }
        if (rec != nullptr)
            got.record = streammodel::built(rec);
        qarmsg_record_free(rec);
        FUZZ_CHECK(given < want.given.size() && got == want.given[given]);
        FUZZ_CHECK(want.known[given] <= fed);
        ++given;
    }
    // and not one that is not known yet
    FUZZ_CHECK(given == want.given.size() || want.known[given] > fed);
}

// What the stream holds once fed bytes of it, given messages taken.
void checkHeld(const qarmsg_stream* s, const std::string& stream, const Outcome& want,
               std::size_t fed, std::size_t given) {
    std::size_t pending = 0;
    const int end = qarmsg_stream_end(s, &pending);
    FUZZ_CHECK(end == (pending == 0 ? QARMSG_OK : QARMSG_INCOMPLETE));
    if (given > 0 && want.given[given - 1].result == QARMSG_TOOLONG && want.ends[given - 1] > fed) {
        FUZZ_CHECK(pending > 0 && pending < kClose.size());
        FUZZ_CHECK(pending <= fed - want.given[given - 1].offset);
        return;
    }
    const std::size_t first =
        given < want.given.size() ? want.given[given].offset : stream.size() - want.pending;
    FUZZ_CHECK(pending == (fed > first ? fed - first : 0));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool sink = (installSink(), true);
    (void)sink;

    fuzz::Reader in(data, size);
    const int mode = (in.byte() & 1) != 0 ? QARMSG_STREAM_PARSE : QARMSG_STREAM_READ;
    const std::size_t maxMessage = in.byte(); // 0: no bound
    // up to 15 feed sizes, taken in turn; 0 feeds nothing, and none but 0 all
    std::vector<std::size_t> feeds(in.byte() % 16);
    for (std::size_t& n : feeds)
        n = in.byte();
    if (std::all_of(feeds.begin(), feeds.end(), [](std::size_t n) { return n == 0; }))
        feeds = {size};
    const std::string stream = in.rest();

    const Outcome want = streammodel::oneShot(stream, mode, maxMessage);

    qarmsg_stream* s = nullptr;
    FUZZ_CHECK(qarmsg_stream_new(mode, maxMessage, &s) == QARMSG_OK);
    std::size_t fed = 0;
    std::size_t given = 0;
    for (std::size_t i = 0;; ++i) {
        const std::size_t n = std::min(feeds[i % feeds.size()], stream.size() - fed);
        FUZZ_CHECK(qarmsg_stream_feed(s, stream.data() + fed, n) == QARMSG_OK);
        fed += n;
        takeEach(s, want, fed, given);
        checkHeld(s, stream, want, fed, given);
        if (fed == stream.size())
            break;
    }
    FUZZ_CHECK(given == want.given.size());
    std::size_t pending = 0;
    FUZZ_CHECK(qarmsg_stream_end(s, &pending) == want.end);
    qarmsg_stream_free(s);
    return 0;
}
