// Out of memory through the C interface. The replaced global operator new of
// this program serves libqarmsg61c's allocations too (the library's C++
// runtime calls are interposed on ELF). Each call runs with its thread's
// k-th allocation failing, k = 0, 1, ... until a run has none, and each run
// on a thread of its own, so that what a thread's first call makes once (its
// state, which holds its last trace) fails in turn too and is released when
// the thread ends. A failure gives QARMSG_ENOMEM with nothing made, or the
// call's own result with at most the traces that could not be formatted
// missing from its last trace; nothing is left allocated.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ArmedFailure.h"
#include "StreamModel.h"
#include "qarmsg61c.h"

namespace {

// What failed in a run: nothing, a throwing allocation or a nothrow one.
struct Failure {
    bool failed = false;
    bool nothrow = false;
};

// Runs call with this thread's k-th allocation from now on failing; k = -1
// fails none.
template <class Call> Failure failingAt(long k, Call&& call) {
    t_failed = false;
    t_failedNothrow = false;
    t_failAt = k;
    call();
    t_failAt = -1;
    return {t_failed, t_failedNothrow};
}

// Runs calls with the k-th allocation of them all failing, counted across
// the calls and not across what runs between them; k = -1 fails none.
class Countdown {
public:
    explicit Countdown(long k) : left_(k) {}
    template <class Call> int operator()(Call&& call) {
        t_failed = false;
        t_failedNothrow = false;
        t_failAt = left_;
        const int rc = call();
        left_ = t_failAt;
        t_failAt = -1;
        here_ = t_failed;
        if (t_failed)
            failure_ = {true, t_failedNothrow};
        return rc;
    }
    bool failedHere() const { return here_; } // in the last call
    Failure failure() const { return failure_; }

private:
    long left_;
    bool here_ = false;
    Failure failure_;
};

// Runs attempt(k) on a thread of its own for k = 0, 1, ... until a run had no
// failure; attempt makes its call through failingAt, checks what it gave and
// frees what it made. Returns how many allocations the call makes.
template <class Attempt> long forEveryAllocation(Attempt&& attempt) {
    for (long k = 0; k < 10000; ++k) {
        const long live = g_live.load();
        Failure failure;
        std::thread([&] { failure = attempt(k); }).join();
        EXPECT_EQ(g_live.load(), live) << "left allocated with allocation " << k << " failing";
        if (!failure.failed || ::testing::Test::HasFailure())
            return k; // one broken run says enough
    }
    ADD_FAILURE() << "no run got through";
    return -1;
}

std::string lastTrace() {
    const char* text = nullptr;
    std::size_t size = 0;
    EXPECT_EQ(qarmsg_last_trace(&text, &size), QARMSG_OK);
    return std::string(text, size);
}

// what a *out holds before a call, so that a failed call is seen to null it
qarmsg_record* sentinel() {
    static char place;
    return reinterpret_cast<qarmsg_record*>(&place);
}

// the record's text, "null" for none; the failures disarmed
std::string textOf(const qarmsg_record* rec) {
    if (rec == nullptr)
        return "null";
    qarmsg_text text{nullptr, 0};
    EXPECT_EQ(qarmsg_build(rec, &text), QARMSG_OK);
    std::string s(text.data, text.size);
    qarmsg_text_free(&text);
    return s;
}

// A record of every kind with payloads of size bytes, each too long for a
// string's own buffer: field i of kind c holds "<c>/<i> " over and over, and
// a list three such items, the middle one empty.
std::vector<qarmsg_record*> everyKind(std::size_t size) {
    std::vector<qarmsg_record*> records;
    for (std::size_t i = 0; i < qarmsg_kind_count(); ++i) {
        int code = 0;
        EXPECT_EQ(qarmsg_kind_at(i, &code, nullptr, nullptr), QARMSG_OK);
        qarmsg_record* rec = nullptr;
        EXPECT_EQ(qarmsg_record_new(code, &rec), QARMSG_OK);
        for (std::size_t f = 0; f < qarmsg_kind_field_count(code); ++f) {
            int field = 0;
            EXPECT_EQ(qarmsg_kind_field(code, f, &field), QARMSG_OK);
            const std::string value =
                longText((std::to_string(code) + "/" + std::to_string(f) + " ").c_str(), size);
            if (field == QARMSG_FIELD_TARGETS) {
                for (const std::string& item : {value, std::string(), value})
                    EXPECT_EQ(qarmsg_record_append(rec, field, item.data(), item.size()),
                              QARMSG_OK);
            } else {
                EXPECT_EQ(qarmsg_record_set(rec, field, value.data(), value.size()), QARMSG_OK);
            }
        }
        records.push_back(rec);
    }
    return records;
}

// Records freed at the end of a test.
struct Records {
    std::vector<qarmsg_record*> all;
    ~Records() {
        for (qarmsg_record* rec : all)
            qarmsg_record_free(rec);
    }
};

// What a build, parse or read gave: its code, the text it built or the text
// of the record it made, and the last trace.
struct Outcome {
    int code = -1;
    std::string made;
    std::string trace;
};

bool operator==(const Outcome& a, const Outcome& b) {
    return a.code == b.code && a.made == b.made && a.trace == b.trace;
}

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << "code " << o.code << ", made " << o.made.substr(0, 40) << ", trace "
              << o.trace.substr(0, 60);
}

Outcome built(const qarmsg_record* rec, long k, Failure& failure) {
    qarmsg_text text{nullptr, 0};
    Outcome o;
    failure = failingAt(k, [&] { o.code = qarmsg_build(rec, &text); });
    o.trace = lastTrace();
    if (o.code == QARMSG_OK)
        o.made.assign(text.data, text.size);
    else
        EXPECT_TRUE(text.data == nullptr && text.size == 0);
    qarmsg_text_free(&text);
    return o;
}

using ReadFn = int(QARMSG_CALL*)(const char*, size_t, qarmsg_record**);

Outcome readBy(ReadFn fn, const std::string& text, long k, Failure& failure) {
    qarmsg_record* rec = sentinel();
    Outcome o;
    failure = failingAt(k, [&] { o.code = fn(text.data(), text.size(), &rec); });
    o.trace = lastTrace(); // before textOf's build replaces it
    if (o.code == QARMSG_OK)
        o.made = textOf(rec);
    else
        EXPECT_EQ(rec, nullptr);
    qarmsg_record_free(o.code == QARMSG_OK ? rec : nullptr);
    return o;
}

// Holds the outcomes of call(k, failure) for every k to the outcome with no
// failure. A failed nothrow allocation is the diagnostics' formatting of a
// trace, which is then dropped from the last trace: the call gives its
// result. A failed throwing one gives QARMSG_ENOMEM, or the result with its
// last trace whole: keeping a trace allocates nothing. A call that makes
// nothing (but its thread's state, which it does without) never gives
// QARMSG_ENOMEM.
template <class Call> void expectEveryFailureHandled(Call&& call, bool allocates = true) {
    Outcome want;
    std::thread([&] {
        Failure none;
        want = call(-1, none);
    }).join();
    SCOPED_TRACE(want);
    bool sawNoMemory = false;
    const long allocations = forEveryAllocation([&](long k) {
        Failure failure;
        const Outcome got = call(k, failure);
        if (!failure.failed) {
            EXPECT_EQ(got, want);
        } else if (got.code == QARMSG_ENOMEM) {
            EXPECT_FALSE(failure.nothrow) << "allocation " << k;
            sawNoMemory = true;
        } else {
            EXPECT_EQ(got.code, want.code) << "allocation " << k;
            EXPECT_EQ(got.made, want.made) << "allocation " << k;
            if (failure.nothrow) {
                EXPECT_TRUE(linesWithin(got.trace, want.trace)) << got.trace;
            } else {
                EXPECT_EQ(got.trace, want.trace);
            }
        }
        return failure;
    });
    if (!allocates) {
        EXPECT_FALSE(sawNoMemory);
        return;
    }
    // every such call copies something too long for a string's own buffer
    EXPECT_GT(allocations, 0);
    EXPECT_TRUE(sawNoMemory);
}

// How the host observes the library while memory runs out. The sinks only
// count: a sink that allocates would fail in the runs too.
struct Observer {
    const char* name;
    bool keep;  // the last trace
    bool sinks; // a trace and a dump sink, dumping on
};

const Observer kObservers[] = {{"LastTraceKept", true, false},
                               {"LastTraceKeptAndSinks", true, true},
                               {"SinksOnly", false, true},
                               {"Nothing", false, false}};

void PrintTo(const Observer& o, std::ostream* os) {
    *os << o.name;
}

std::atomic<long> g_observed{0};

void QARMSG_CALL observeTrace(void*, const char* text) {
    g_observed += static_cast<long>(std::strlen(text));
}

void QARMSG_CALL observeDump(void*, const char*, int line, const char* text) {
    g_observed += static_cast<long>(std::strlen(text)) + line;
}

class CInterfaceOutOfMemory : public ::testing::TestWithParam<Observer> {
protected:
    void SetUp() override {
        qarmsg_keep_last_trace(GetParam().keep);
        if (GetParam().sinks) {
            ASSERT_EQ(qarmsg_set_trace_sink(observeTrace, nullptr, nullptr), QARMSG_OK);
            ASSERT_EQ(qarmsg_set_dump_sink(observeDump, nullptr, nullptr), QARMSG_OK);
            qarmsg_set_dumping(1);
        }
    }
    void TearDown() override {
        EXPECT_EQ(qarmsg_set_trace_sink(nullptr, nullptr, nullptr), QARMSG_OK);
        EXPECT_EQ(qarmsg_set_dump_sink(nullptr, nullptr, nullptr), QARMSG_OK);
        qarmsg_set_dumping(0);
        qarmsg_keep_last_trace(1);
    }
};

TEST_P(CInterfaceOutOfMemory, Build) {
    Records records{everyKind(40)};
    for (qarmsg_record* rec : everyKind(600)) // past the builder's short texts
        records.all.push_back(rec);
    for (const qarmsg_record* rec : records.all)
        expectEveryFailureHandled(
            [rec](long k, Failure& failure) { return built(rec, k, failure); });
}

TEST_P(CInterfaceOutOfMemory, ParseAndRead) {
    std::vector<std::string> texts;
    {
        const Records records{everyKind(40)};
        for (const qarmsg_record* rec : records.all)
            texts.push_back(textOf(rec));
    }
    const std::size_t made = texts.size();
    const std::string filler(600, 'x'); // traced whole, past a trace's formatting on the stack
    for (const std::string& refused : {
             filler,
             "<msg>" + filler,
             "<msg><bcst><ndat>" + filler + "</bcst></msg>",
             "<msg><stat>" + filler + "</msg>",
             "<lnfy>" + filler + "<msg><stat>" + filler + "</stat></msg>" + filler,
             "<msg><atch><guid>" + filler + "</guid>" + filler + "</atch></msg>",
         })
        texts.push_back(refused);
    for (std::size_t i = 0; i < texts.size(); ++i)
        for (ReadFn fn : {ReadFn{&qarmsg_parse}, ReadFn{&qarmsg_read}})
            // the reader reads the caller's bytes where they lie: refusing
            // them, it makes nothing
            expectEveryFailureHandled(
                [fn, &text = texts[i]](long k, Failure& failure) {
                    return readBy(fn, text, k, failure);
                },
                i < made || fn != ReadFn{&qarmsg_read});
}

// One message that a stream gave, and whether the call that gave it had the
// failure.
struct Taken {
    streammodel::Given given;
    bool failed = false;
};

// What a stream gave, fed in pieces of chunk bytes with every message taken
// as soon as it was given, and each call that gave QARMSG_ENOMEM made again.
struct Session {
    std::vector<Taken> taken;
    int end = -1;
    size_t pending = 0;
    bool feedFailed = false; // a feed gave QARMSG_ENOMEM
    bool nextFailed = false; // and a next did
};

Session fedStream(const std::string& bytes, int mode, size_t maxMessage, size_t chunk,
                  Countdown& armed) {
    Session out;
    qarmsg_stream* s = nullptr;
    EXPECT_EQ(qarmsg_stream_new(mode, maxMessage, &s), QARMSG_OK);
    const auto takeEach = [&] {
        for (;;) {
            size_t number = 0;
            size_t offset = 0;
            EXPECT_EQ(qarmsg_stream_position(s, &number, &offset), QARMSG_OK);
            Taken t;
            qarmsg_record* rec = sentinel();
            t.given.result = armed([&] { return qarmsg_stream_next(s, &rec); });
            t.failed = armed.failedHere();
            EXPECT_EQ(rec != nullptr, t.given.result == QARMSG_OK);
            EXPECT_EQ(qarmsg_stream_position(s, &t.given.number, &t.given.offset), QARMSG_OK);
            const char* trace = nullptr;
            size_t size = 0;
            EXPECT_EQ(qarmsg_stream_trace(s, &trace, &size), QARMSG_OK);
            t.given.trace.assign(trace, size);
            if (t.given.result == QARMSG_ENOMEM || t.given.result == QARMSG_INCOMPLETE) {
                // none given: the position and the trace are still the last message's
                EXPECT_EQ(t.given.number, number);
                EXPECT_EQ(t.given.offset, offset);
                EXPECT_EQ(t.given.trace, out.taken.empty() ? "" : out.taken.back().given.trace);
                if (t.given.result == QARMSG_INCOMPLETE)
                    break;
                // and the message stays held for the next call
                EXPECT_TRUE(t.failed && !armed.failure().nothrow);
                out.nextFailed = true;
                continue;
            }
            if (rec != nullptr)
                t.given.record = streammodel::built(rec);
            qarmsg_record_free(rec);
            out.taken.push_back(t);
        }
    };
    for (size_t from = 0; from < bytes.size(); from += chunk) {
        const auto feed = [&] {
            return qarmsg_stream_feed(s, bytes.data() + from, std::min(chunk, bytes.size() - from));
        };
        size_t before = 0;
        qarmsg_stream_end(s, &before);
        const int rc = armed(feed);
        EXPECT_EQ(rc, armed.failedHere() ? QARMSG_ENOMEM : QARMSG_OK);
        if (rc == QARMSG_ENOMEM) {
            out.feedFailed = true;
            EXPECT_FALSE(armed.failure().nothrow);
            // what the stream held before, and nothing given of the bytes
            size_t after = 0;
            qarmsg_stream_end(s, &after);
            EXPECT_EQ(after, before);
            const size_t given = out.taken.size();
            takeEach();
            EXPECT_EQ(out.taken.size(), given);
            EXPECT_EQ(armed(feed), QARMSG_OK);
        }
        takeEach();
    }
    out.end = qarmsg_stream_end(s, &out.pending);
    qarmsg_stream_free(s);
    return out;
}

// Feeding and taking from a stream: a feed without memory gives
// QARMSG_ENOMEM with the stream as it was, a next gives it with the message
// held for the next call, and made again each gives what it would have given;
// a failure in a call that gives a message costs that message at most lines
// of its trace. Nothing is left allocated.
TEST_P(CInterfaceOutOfMemory, StreamFeedAndNext) {
    std::string kinds = "\r\n";
    {
        const Records records{everyKind(40)};
        for (const qarmsg_record* rec : records.all)
            kinds += textOf(rec) + "\n";
    }
    const std::string filler(600, 'x');
    const std::string broadcast = "<msg><bcst><ndat>" + filler + "</ndat></bcst></msg>";
    const std::string overLong = "<msg><bcst><ndat>" + filler + filler;
    // past the room that a stream first makes, so that feeding it grows it
    const std::string large = "<msg><stat>" + longText("large ", 9000) + "</stat></msg>";
    struct Stream {
        std::string bytes;
        size_t maxMessage;
    };
    const Stream streams[] = {
        {kinds + "junk" + broadcast + large + "<msg><zzzz>" + filler +
             "</zzzz></msg>\r\n<msg><stat>" + filler,
         0},
        {broadcast + overLong + "</ndat></bcst></msg>" + broadcast + "\n" + overLong, 1000},
    };
    bool sawFeedFail = false;
    bool sawNextFail = false;
    for (const Stream& stream : streams) {
        for (const int mode : {QARMSG_STREAM_READ, QARMSG_STREAM_PARSE}) {
            for (const size_t chunk : {stream.bytes.size(), size_t{7}, size_t{250}}) {
                const std::string where = "mode " + std::to_string(mode) + ", chunks of " +
                                          std::to_string(chunk) + " bytes, bound " +
                                          std::to_string(stream.maxMessage);
                const auto session = [&](long k) {
                    Countdown armed(k);
                    Session got = fedStream(stream.bytes, mode, stream.maxMessage, chunk, armed);
                    return std::make_pair(got, armed.failure());
                };
                Session want;
                std::thread([&] { want = session(-1).first; }).join();
                const long allocations = forEveryAllocation([&](long k) {
                    SCOPED_TRACE(where + ", allocation " + std::to_string(k));
                    const auto [got, failure] = session(k);
                    EXPECT_EQ(got.taken.size(), want.taken.size());
                    for (size_t i = 0; i < got.taken.size() && i < want.taken.size(); ++i) {
                        streammodel::Given given = got.taken[i].given;
                        const streammodel::Given& wanted = want.taken[i].given;
                        if (got.taken[i].failed && linesWithin(given.trace, wanted.trace))
                            given.trace = wanted.trace;
                        EXPECT_EQ(given, wanted);
                    }
                    EXPECT_EQ(got.end, want.end);
                    EXPECT_EQ(got.pending, want.pending);
                    sawFeedFail = sawFeedFail || got.feedFailed;
                    sawNextFail = sawNextFail || got.nextFailed;
                    return failure;
                });
                EXPECT_GT(allocations, 0) << where;
            }
        }
    }
    EXPECT_TRUE(sawFeedFail);
    EXPECT_TRUE(sawNextFail);
}

INSTANTIATE_TEST_SUITE_P(Observers, CInterfaceOutOfMemory, ::testing::ValuesIn(kObservers),
                         [](const ::testing::TestParamInfo<Observer>& param) {
                             return std::string(param.param.name);
                         });

// A field's items, "null" for a field the record lacks.
std::vector<std::string> itemsOf(const qarmsg_record* rec, int field) {
    std::vector<std::string> items;
    for (std::size_t i = 0; i < qarmsg_record_count(rec, field); ++i) {
        const char* data = nullptr;
        std::size_t size = 0;
        EXPECT_EQ(qarmsg_record_get(rec, field, i, &data, &size), QARMSG_OK);
        items.emplace_back(data, size);
    }
    return items;
}

// Making and filling records: QARMSG_ENOMEM exactly when an allocation
// failed, and the record as it was.
TEST(CInterfaceRecordsOutOfMemory, NewSetAndAppend) {
    const std::string value = longText("value ", 80); // longer than any field before
    for (std::size_t i = 0; i < qarmsg_kind_count(); ++i) {
        int code = 0;
        ASSERT_EQ(qarmsg_kind_at(i, &code, nullptr, nullptr), QARMSG_OK);
        SCOPED_TRACE(code);
        forEveryAllocation([code](long k) {
            qarmsg_record* rec = sentinel();
            int rc = -1;
            const Failure failure = failingAt(k, [&] { rc = qarmsg_record_new(code, &rec); });
            EXPECT_EQ(rc, failure.failed ? QARMSG_ENOMEM : QARMSG_OK);
            EXPECT_EQ(rec == nullptr, failure.failed);
            EXPECT_EQ(qarmsg_record_code(rec), failure.failed ? 0 : code);
            qarmsg_record_free(rec);
            return failure;
        });

        for (std::size_t f = 0; f < qarmsg_kind_field_count(code); ++f) {
            int field = 0;
            ASSERT_EQ(qarmsg_kind_field(code, f, &field), QARMSG_OK);
            const long allocations = forEveryAllocation([&](long k) {
                Records made{everyKind(40)};
                qarmsg_record* rec = made.all[i];
                const std::vector<std::string> before = itemsOf(rec, field);
                std::vector<std::string> after = before;
                int rc = -1;
                const Failure failure = failingAt(k, [&] {
                    rc = field == QARMSG_FIELD_TARGETS
                             ? qarmsg_record_append(rec, field, value.data(), value.size())
                             : qarmsg_record_set(rec, field, value.data(), value.size());
                });
                if (field == QARMSG_FIELD_TARGETS)
                    after.push_back(value);
                else
                    after = {value};
                EXPECT_EQ(rc, failure.failed ? QARMSG_ENOMEM : QARMSG_OK);
                EXPECT_EQ(itemsOf(rec, field), failure.failed ? before : after);
                return failure;
            });
            EXPECT_GT(allocations, 0);
        }
    }
}

// A new stream: QARMSG_ENOMEM, with none made, exactly when an allocation
// failed.
TEST(CInterfaceStreamsOutOfMemory, New) {
    const long allocations = forEveryAllocation([](long k) {
        qarmsg_stream* s = nullptr;
        int rc = -1;
        const Failure failure =
            failingAt(k, [&] { rc = qarmsg_stream_new(QARMSG_STREAM_PARSE, 10, &s); });
        EXPECT_EQ(rc, failure.failed ? QARMSG_ENOMEM : QARMSG_OK);
        EXPECT_EQ(s == nullptr, failure.failed);
        qarmsg_stream_free(s);
        return failure;
    });
    EXPECT_GT(allocations, 0);
}

// A stream's next leaves the thread's last trace as it was, also when the
// thread's state, which that call makes, cannot be made.
TEST(CInterfaceStreamsOutOfMemory, NextLeavesTheLastTrace) {
    const std::string text = "<msg><stat>up</stat></msg>";
    forEveryAllocation([&](long k) {
        qarmsg_stream* s = nullptr;
        EXPECT_EQ(qarmsg_stream_new(QARMSG_STREAM_READ, 0, &s), QARMSG_OK);
        EXPECT_EQ(qarmsg_stream_feed(s, text.data(), text.size()), QARMSG_OK);
        qarmsg_record* rec = nullptr;
        const Failure failure = failingAt(k, [&] { qarmsg_stream_next(s, &rec); });
        // no build, parse or read was made on this thread
        EXPECT_EQ(lastTrace(), "");
        qarmsg_record_free(rec);
        qarmsg_stream_free(s);
        return failure;
    });
}

// A host's sink: how often it was called and released.
struct SinkUser {
    std::atomic<int> calls{0};
    std::atomic<int> releases{0};
};

void QARMSG_CALL countTrace(void* user, const char*) {
    ++static_cast<SinkUser*>(user)->calls;
}

void QARMSG_CALL countDump(void* user, const char*, int, const char*) {
    ++static_cast<SinkUser*>(user)->calls;
}

void QARMSG_CALL countRelease(void* user) {
    ++static_cast<SinkUser*>(user)->releases;
}

// a parse with one trace, which reaches the sinks in place
void traceOnce() {
    static const char text[] = "<msg><stat>x</stat></msg>";
    qarmsg_record* rec = nullptr;
    EXPECT_EQ(qarmsg_parse(text, sizeof text - 1, &rec), QARMSG_OK);
    qarmsg_record_free(rec);
}

// A sink's setter, with a user (set) or without (removal).
struct Setter {
    const char* name;
    int (*set)(SinkUser* user);
};

const Setter kSetters[] = {
    {"trace sink",
     [](SinkUser* u) {
         return u == nullptr ? qarmsg_set_trace_sink(nullptr, nullptr, nullptr)
                             : qarmsg_set_trace_sink(countTrace, u, countRelease);
     }},
    {"dump sink",
     [](SinkUser* u) {
         return u == nullptr ? qarmsg_set_dump_sink(nullptr, nullptr, nullptr)
                             : qarmsg_set_dump_sink(countDump, u, countRelease);
     }},
};

// Replacing or removing a sink: QARMSG_ENOMEM exactly when an allocation
// failed, the old sink then kept and the new one never released; each sink
// released once, and only by the setting that replaces it.
TEST(CInterfaceSinksOutOfMemory, ReplacedOrKept) {
    qarmsg_set_dumping(1);
    for (const Setter& setter : kSetters) {
        for (const bool keep : {true, false}) {
            for (const bool removal : {false, true}) {
                SCOPED_TRACE(std::string(setter.name) + (keep ? ", kept" : ", not kept") +
                             (removal ? ", removed" : ", replaced"));
                qarmsg_keep_last_trace(keep);
                const long allocations = forEveryAllocation([&](long k) {
                    SinkUser old;
                    SinkUser fresh;
                    EXPECT_EQ(setter.set(&old), QARMSG_OK);
                    int rc = -1;
                    const Failure failure =
                        failingAt(k, [&] { rc = setter.set(removal ? nullptr : &fresh); });
                    EXPECT_EQ(rc, failure.failed ? QARMSG_ENOMEM : QARMSG_OK);
                    traceOnce();
                    const bool replaced = rc == QARMSG_OK;
                    EXPECT_EQ(old.releases.load(), replaced ? 1 : 0);
                    EXPECT_EQ(old.calls.load(), replaced ? 0 : 1);
                    EXPECT_EQ(fresh.calls.load(), replaced && !removal ? 1 : 0);
                    EXPECT_EQ(fresh.releases.load(), 0);

                    EXPECT_EQ(setter.set(nullptr), QARMSG_OK);
                    EXPECT_EQ(old.releases.load(), 1);
                    EXPECT_EQ(fresh.releases.load(), replaced && !removal ? 1 : 0);
                    return failure;
                });
                // what is left after a removal needs memory only when it is
                // the trace sink that keeps the last trace
                EXPECT_EQ(allocations > 0, !removal || (keep && &setter == &kSetters[0]));
            }
        }
    }
    qarmsg_set_dumping(0);
    qarmsg_keep_last_trace(1);
}

// Changing the keeping while a host's sink is set: the sink stays, and the
// keeping is as asked, or as it was when an allocation failed, which the
// change's result says.
TEST(CInterfaceSinksOutOfMemory, KeepingChangedOrKept) {
    for (const bool from : {true, false}) {
        SCOPED_TRACE(from ? "stop keeping" : "start keeping");
        SinkUser user;
        ASSERT_EQ(qarmsg_set_trace_sink(countTrace, &user, countRelease), QARMSG_OK);
        const long allocations = forEveryAllocation([&](long k) {
            qarmsg_keep_last_trace(from);
            const int callsBefore = user.calls.load();
            int rc = -1;
            const Failure failure = failingAt(k, [&] { rc = qarmsg_keep_last_trace(!from); });
            EXPECT_EQ(rc, failure.failed ? QARMSG_ENOMEM : QARMSG_OK);
            traceOnce();
            EXPECT_EQ(user.calls.load(), callsBefore + 1);
            // a change without memory leaves it as it was
            EXPECT_EQ(!lastTrace().empty(), failure.failed ? from : !from);
            return failure;
        });
        EXPECT_GT(allocations, 0);
        ASSERT_EQ(qarmsg_set_trace_sink(nullptr, nullptr, nullptr), QARMSG_OK);
        EXPECT_EQ(user.releases.load(), 1);
    }
    qarmsg_keep_last_trace(1);
}

} // namespace
