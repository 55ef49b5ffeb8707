// The stream reader, held to the one-shot cut: each stream of the table, fed
// whole, in chunks of several sizes and split in two at every byte, gives
// the results, numbers, offsets, records and traces that
// qarmsg_next_message and qarmsg_read (or qarmsg_parse) give over the whole.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LastTrace.h"
#include "StreamModel.h"
#include "qarmsg61c.h"

namespace {

using streammodel::built;
using streammodel::collect;
using streammodel::Given;
using streammodel::oneShot;
using streammodel::Outcome;

// The same stream fed in the pieces that cuts mark, each message taken as
// soon as it is whole.
Outcome fed(const std::string& stream, int mode, size_t maxMessage,
            const std::vector<size_t>& cuts) {
    // Returns every result the stream gave, in order, with its number, offset, traces and rebuilt
    // record, plus what the end call reported. It has the same shape as the outcome of oneShot, so
    // the test compares the two directly.
    Outcome out;
    qarmsg_stream* s = nullptr;
    EXPECT_EQ(qarmsg_stream_new(mode, maxMessage, &s), QARMSG_OK);
    size_t from = 0;
    // Runs once more than there are cuts, so the last piece reaches from the last cut to the end.
    // Cuts {3, 6} over 10 bytes feed 3, 3 and 4 bytes, and no cuts feed the whole stream at once.
    for (size_t i = 0; i <= cuts.size(); ++i) {
        const size_t to = i < cuts.size() ? cuts[i] : stream.size();
        EXPECT_EQ(qarmsg_stream_feed(s, stream.data() + from, to - from), QARMSG_OK);
        from = to;
        // One feed can complete several messages, so the stream is drained until it says
        // QARMSG_INCOMPLETE. Refused and over-long messages are results like others and do not end
        // the loop.
        for (;;) {
            Given g;
            qarmsg_record* rec = nullptr;
            g.result = qarmsg_stream_next(s, &rec);
            if (g.result == QARMSG_INCOMPLETE)
                break;
            const char* trace = nullptr;
            size_t size = 0;
            // Position and traces belong to the message just given, so both are taken before the
            // next call to qarmsg_stream_next.
            EXPECT_EQ(qarmsg_stream_position(s, &g.number, &g.offset), QARMSG_OK);
            EXPECT_EQ(qarmsg_stream_trace(s, &trace, &size), QARMSG_OK);
            g.trace.assign(trace, size);
            // A refused or over-long message comes without a record, and its text here stays
            // empty.
            if (rec != nullptr)
                g.record = built(rec);
            qarmsg_record_free(rec);
            out.given.push_back(g);
        }
    }
    // Asked before the stream is freed. It reports whether the bytes ended inside a message and
    // how many are still held.
    out.end = qarmsg_stream_end(s, &out.pending);
    qarmsg_stream_free(s);
    return out;
}

// Gives the cuts at each multiple of chunk below size: 10 bytes in chunks of 3 are cut at 3, 6 and
// 9. The strict comparison leaves out a cut at the very end, and a chunk as long as the stream
// gives no cuts. A chunk of 0 would loop forever.
std::vector<size_t> chunksOf(size_t size, size_t chunk) {
    std::vector<size_t> cuts;
    for (size_t at = chunk; at < size; at += chunk)
        cuts.push_back(at);
    return cuts;
}

const std::string kBroadcast = "<msg><bcst><ndat>hello</ndat></bcst></msg>";
const std::string kState = "<msg><stat>up</stat></msg>";
// 137 bytes long: 17 before the payload, 100 of it and 20 after. That is past the bound of 64 used
// in the table, while kState with its 26 bytes stays under it.
const std::string kLong = "<msg><bcst><ndat>" + std::string(100, 'x') + "</ndat></bcst></msg>";

struct Stream {
    const char* name;
    std::string bytes;
    // The bound handed to both readers; 0 in the rows that do not test it.
    size_t maxMessage;
};

// Each row is one hazard of cutting. The 90 bytes taken from kLong pass the bound of 64 without a
// closing tag, and the row with a bound of 26 holds messages of just 26 bytes, where an error of
// one in the comparison would show.
const Stream kStreams[] = {
    {"back to back", kBroadcast + kState + kBroadcast, 0},
    {"CR and LF before and between", "\r\n\n" + kState + "\n" + kBroadcast + "\r\n", 0},
    {"an unknown kind", kState + "<msg><zzzz>a</zzzz></msg>" + kState, 0},
    {"bytes before <msg>", "junk" + kState + " " + kBroadcast, 0},
    {"a closing tag in a payload", "<msg><stat>a</msg>b</stat></msg>" + kState, 0},
    {"an over-long message", kState + kLong + kState, 64},
    {"an over-long message not ended", kState + kLong.substr(0, 90), 64},
    {"the last message cut short", kBroadcast + "\n<msg><stat>b", 0},
    {"a message of the bound exactly", kState + kState, kState.size()},
    {"nothing but line ends", "\r\n\r\n", 0},
};

// Computes the expected outcome once for each mode and row, then holds every way of feeding the
// same bytes to it. Any difference can therefore come only from where the pieces were split or
// from the stream itself.
TEST(CStream, FedAnyhowItReadsAsTheOneShotCut) {
    ASSERT_EQ(qarmsg_set_trace_sink(&collect, nullptr, nullptr), QARMSG_OK);
    for (const int mode : {QARMSG_STREAM_READ, QARMSG_STREAM_PARSE}) {
        for (const Stream& stream : kStreams) {
            const std::string& bytes = stream.bytes;
            const Outcome want = oneShot(bytes, mode, stream.maxMessage);
            // Starts with one empty list of cuts, which is the stream fed whole.
            std::vector<std::vector<size_t>> feeds = {{}};
            for (const size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{4096}})
                feeds.push_back(chunksOf(bytes.size(), chunk));
            // Both ends are included on purpose: a cut at 0 makes the first feed empty and a cut
            // at the size makes the last one empty, and neither may change the outcome.
            for (size_t at = 0; at <= bytes.size(); ++at)
                feeds.push_back({at});
            for (const std::vector<size_t>& cuts : feeds) {
                const Outcome got = fed(bytes, mode, stream.maxMessage, cuts);
                const std::string where = std::string(stream.name) + ", mode " +
                                          std::to_string(mode) + ", " +
                                          std::to_string(cuts.size() + 1) + " pieces from " +
                                          (cuts.empty() ? "0" : std::to_string(cuts[0]));
                // Stops at the first difference, since one fault would otherwise be reported again
                // for each of the many feeds that follow.
                ASSERT_EQ(got.given, want.given) << where;
                EXPECT_EQ(got.end, want.end) << where;
                // a message being dropped holds only what may begin its "</msg>"
                if (want.given.empty() || want.given.back().result != QARMSG_TOOLONG ||
                    want.end == QARMSG_OK) {
                    EXPECT_EQ(got.pending, want.pending) << where;
                }
            }
        }
    }
    ASSERT_EQ(qarmsg_set_trace_sink(nullptr, nullptr, nullptr), QARMSG_OK);
}

// Sends 100000 payload bytes into a stream bounded at 64. The message must be reported as too long
// once, on the feed that passes the bound, and its bytes must be dropped and not gathered until
// its end.
TEST(CStream, AnOverLongMessageIsGivenBeforeItEndsAndNeverHeld) {
    qarmsg_stream* s = nullptr;
    ASSERT_EQ(qarmsg_stream_new(QARMSG_STREAM_READ, 64, &s), QARMSG_OK);
    qarmsg_record* rec = nullptr;
    // Only 18 bytes, still under the bound, so nothing is given yet. The leading line end shifts
    // the message itself to offset 1.
    const std::string head = "\n<msg><bcst><ndat>";
    ASSERT_EQ(qarmsg_stream_feed(s, head.data(), head.size()), QARMSG_OK);
    EXPECT_EQ(qarmsg_stream_next(s, &rec), QARMSG_INCOMPLETE);
    const std::string payload(1000, 'x');
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(qarmsg_stream_feed(s, payload.data(), payload.size()), QARMSG_OK);
        EXPECT_EQ(qarmsg_stream_next(s, &rec), i == 0 ? QARMSG_TOOLONG : QARMSG_INCOMPLETE);
        size_t pending = 0;
        // Used here only to measure what is held: the stream goes on taking feeds afterwards. Its
        // result is not checked, as the message is still open.
        qarmsg_stream_end(s, &pending);
        // Five bytes are the longest unfinished beginning of the closing tag, "</msg".
        EXPECT_LE(pending, 5u) << "after " << i + 1 << " feeds";
    }
    size_t number = 0;
    size_t offset = 0;
    // The 99 calls that gave nothing have not moved the position: it is still that of the
    // over-long message, the first in the stream.
    ASSERT_EQ(qarmsg_stream_position(s, &number, &offset), QARMSG_OK);
    EXPECT_EQ(number, 1u);
    EXPECT_EQ(offset, 1u);
    // The end of the dropped message yields no second result, so the very next call gives the
    // state message, as number 2.
    const std::string rest = "</ndat></bcst></msg>" + kState;
    ASSERT_EQ(qarmsg_stream_feed(s, rest.data(), rest.size()), QARMSG_OK);
    EXPECT_EQ(qarmsg_stream_next(s, &rec), QARMSG_OK);
    EXPECT_EQ(built(rec), kState);
    qarmsg_record_free(rec);
    ASSERT_EQ(qarmsg_stream_position(s, &number, &offset), QARMSG_OK);
    EXPECT_EQ(number, 2u);
    qarmsg_stream_free(s);
}

TEST(CStream, TracesAreTheStreamsWhileKeeping) {
    qarmsg_stream* s = nullptr;
    ASSERT_EQ(qarmsg_stream_new(QARMSG_STREAM_READ, 0, &s), QARMSG_OK);
    const char* text = nullptr;
    size_t size = 0;
    // the thread's last trace is its last call's, not the stream's
    qarmsg_record* rec = nullptr;
    ASSERT_EQ(qarmsg_read(kState.data(), kState.size(), &rec), QARMSG_OK);
    qarmsg_record_free(rec);
    // Keeping is on first, so that the round without it starts with an old trace in the stream.
    // The refused message must then replace that trace with an empty one.
    for (const int keep : {1, 0}) {
        qarmsg_keep_last_trace(keep);
        ASSERT_EQ(qarmsg_stream_feed(s, "<msg>x</msg>", 12), QARMSG_OK);
        EXPECT_EQ(qarmsg_stream_next(s, &rec), QARMSG_REFUSED);
        ASSERT_EQ(qarmsg_stream_trace(s, &text, &size), QARMSG_OK);
        EXPECT_EQ(std::string(text, size),
                  keep ? "*** ERROR *** lpReadMsg - Unknown message\n" : "");
        // a call that gives no message leaves the last one's traces
        ASSERT_EQ(qarmsg_stream_feed(s, "<msg><stat>a</stat></msg", 24), QARMSG_OK);
        EXPECT_EQ(qarmsg_stream_next(s, &rec), QARMSG_INCOMPLETE);
        ASSERT_EQ(qarmsg_stream_feed(s, ">", 1), QARMSG_OK);
        // Feeding the last byte completes the message but does not read it, so the earlier traces
        // stand until qarmsg_stream_next gives it.
        ASSERT_EQ(qarmsg_stream_trace(s, &text, &size), QARMSG_OK);
        EXPECT_EQ(std::string(text, size),
                  keep ? "*** ERROR *** lpReadMsg - Unknown message\n" : "");
        EXPECT_EQ(qarmsg_stream_next(s, &rec), QARMSG_OK);
        qarmsg_record_free(rec);
        ASSERT_EQ(qarmsg_stream_trace(s, &text, &size), QARMSG_OK);
        EXPECT_EQ(std::string(text, size), keep ? "lpReadMsg - State change message\n" : "");
    }
    // Switched back on before the last trace is asked for, and for the tests that run after this
    // one.
    qarmsg_keep_last_trace(1);
    // Still the trace of the qarmsg_read above. Had the stream's calls counted as the thread's,
    // those of the round without keeping would have replaced it.
    ASSERT_EQ(qarmsg_last_trace(&text, &size), QARMSG_OK);
    EXPECT_EQ(std::string(text, size), "lpReadMsg - State change message\n");
    qarmsg_stream_free(s);
}

// A message whose traces are past the bound: the stream keeps of them what a
// last trace keeps, while the sink sees them whole.
TEST(CStream, ATraceIsBoundedAsTheLastTraceIs) {
    // In parse mode a broadcast without an inner tag is refused, and one of its traces is the
    // whole payload, here three times the bound.
    const std::string untagged =
        "<msg><bcst>" + std::string(3 * QARMSG_LAST_TRACE_MAX, 'x') + "</bcst></msg>";
    const std::string bytes = untagged + kState;
    qarmsg_stream* s = nullptr;
    ASSERT_EQ(qarmsg_stream_new(QARMSG_STREAM_PARSE, 0, &s), QARMSG_OK);
    ASSERT_EQ(qarmsg_stream_feed(s, bytes.data(), bytes.size()), QARMSG_OK);
    std::string whole;
    // Points the sink at a local string, so it is set before the sink is installed and cleared
    // only after the sink is removed.
    streammodel::t_traces = &whole;
    ASSERT_EQ(qarmsg_set_trace_sink(&collect, nullptr, nullptr), QARMSG_OK);
    qarmsg_record* rec = nullptr;
    EXPECT_EQ(qarmsg_stream_next(s, &rec), QARMSG_REFUSED);
    ASSERT_EQ(qarmsg_set_trace_sink(nullptr, nullptr, nullptr), QARMSG_OK);
    streammodel::t_traces = nullptr;
    const char* text = nullptr;
    size_t size = 0;
    ASSERT_EQ(qarmsg_stream_trace(s, &text, &size), QARMSG_OK);
    // The traces add 134 bytes to the payload and the message only 24, so the sink must have
    // received more than the message's own length.
    EXPECT_GT(whole.size(), untagged.size());
    EXPECT_LE(size, size_t{QARMSG_LAST_TRACE_MAX});
    EXPECT_EQ(text[size], '\0');
    EXPECT_TRUE(keptOf(std::string(text, size), whole)) << text;
    // and the next message's trace is its own
    EXPECT_EQ(qarmsg_stream_next(s, &rec), QARMSG_OK);
    qarmsg_record_free(rec);
    ASSERT_EQ(qarmsg_stream_trace(s, &text, &size), QARMSG_OK);
    EXPECT_EQ(std::string(text, size), "lpParseMsg - State message\n");
    qarmsg_stream_free(s);
}

// A bad argument must be answered with QARMSG_EINVAL and leave the stream usable: the same stream
// still takes an empty feed and ends cleanly afterwards.
TEST(CStream, ArgumentsAreChecked) {
    qarmsg_stream* s = nullptr;
    EXPECT_EQ(qarmsg_stream_new(2, 0, &s), QARMSG_EINVAL);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(qarmsg_stream_new(QARMSG_STREAM_READ, 0, nullptr), QARMSG_EINVAL);
    ASSERT_EQ(qarmsg_stream_new(QARMSG_STREAM_PARSE, 0, &s), QARMSG_OK);
    qarmsg_record* rec = nullptr;
    size_t n = 0;
    const char* text = nullptr;
    EXPECT_EQ(qarmsg_stream_feed(nullptr, "a", 1), QARMSG_EINVAL);
    EXPECT_EQ(qarmsg_stream_feed(s, nullptr, 1), QARMSG_EINVAL);
    // A null pointer is allowed with a size of 0, which is an empty feed.
    EXPECT_EQ(qarmsg_stream_feed(s, nullptr, 0), QARMSG_OK);
    EXPECT_EQ(qarmsg_stream_next(nullptr, &rec), QARMSG_EINVAL);
    EXPECT_EQ(qarmsg_stream_next(s, nullptr), QARMSG_EINVAL);
    EXPECT_EQ(qarmsg_stream_position(s, &n, nullptr), QARMSG_EINVAL);
    EXPECT_EQ(qarmsg_stream_trace(s, &text, nullptr), QARMSG_EINVAL);
    EXPECT_EQ(qarmsg_stream_end(s, nullptr), QARMSG_EINVAL);
    EXPECT_EQ(qarmsg_stream_end(s, &n), QARMSG_OK);
    EXPECT_EQ(n, 0u);
    qarmsg_stream_free(s);
    qarmsg_stream_free(nullptr);
}

} // namespace
