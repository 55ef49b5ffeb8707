// The meaning of the stream reader: a stream cut and read at once over the
// whole, by qarmsg_next_message and qarmsg_read (or qarmsg_parse). The
// stream tests and the stream fuzz harness hold the chunked reader to it.
#ifndef QARMSG61_TESTS_STREAMMODEL_H
#define QARMSG61_TESTS_STREAMMODEL_H

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "LastTrace.h"
#include "qarmsg61c.h"

namespace streammodel {

// Every trace of the calling thread's calls while it is set, through collect
// set as the trace sink.
inline thread_local std::string* t_traces = nullptr;
inline void QARMSG_CALL collect(void*, const char* text) {
    if (t_traces != nullptr)
        *t_traces += text;
}

// One message given, as a host would see it.
struct Given {
    int result = QARMSG_INCOMPLETE;
    size_t number = 0;
    size_t offset = 0;
    std::string record; // its built text, for a record
    std::string trace;

    bool operator==(const Given& o) const {
        return result == o.result && number == o.number && offset == o.offset &&
               record == o.record && trace == o.trace;
    }
};

inline std::ostream& operator<<(std::ostream& os, const Given& g) {
    return os << "{result " << g.result << ", message " << g.number << " at " << g.offset
              << ", record \"" << g.record << "\", trace \"" << g.trace << "\"}";
}

// where a message given ends, for one that never does
constexpr size_t kNotEnded = static_cast<size_t>(-1);

struct Outcome {
    std::vector<Given> given;
    // for each message given: how many of the stream's bytes make it known,
    // whole or longer than the bound, and where it ends
    std::vector<size_t> known;
    std::vector<size_t> ends;
    int end = QARMSG_OK; // as qarmsg_stream_end gives it once all is fed
    size_t pending = 0;
};

inline std::string built(const qarmsg_record* rec) {
    qarmsg_text text{};
    std::string s =
        qarmsg_build(rec, &text) == QARMSG_OK ? std::string(text.data, text.size) : "(no text)";
    qarmsg_text_free(&text);
    return s;
}

// A message's trace is the one-shot call's last trace, which is bounded as a
// stream's trace is; it must be what the interface keeps of that call's
// traces, which collect, the trace sink, sees whole.
inline Outcome oneShot(const std::string& stream, int mode, size_t maxMessage) {
    Outcome out;
    size_t at = 0;
    for (size_t number = 1;; ++number) {
        while (at < stream.size() && (stream[at] == '\r' || stream[at] == '\n'))
            ++at;
        size_t length = 0;
        const bool whole =
            qarmsg_next_message(stream.data() + at, stream.size() - at, &length) == QARMSG_OK;
        const size_t rest = stream.size() - at;
        const bool tooLong = maxMessage != 0 && (whole ? length : rest) > maxMessage;
        if (!whole) {
            if (tooLong) {
                out.given.push_back({QARMSG_TOOLONG, number, at, "", ""});
                out.known.push_back(at + maxMessage + 1);
                out.ends.push_back(kNotEnded);
            }
            out.pending = rest;
            out.end = rest == 0 ? QARMSG_OK : QARMSG_INCOMPLETE;
            return out;
        }
        Given g{QARMSG_TOOLONG, number, at, "", ""};
        if (!tooLong) {
            qarmsg_record* rec = nullptr;
            std::string traces;
            t_traces = &traces;
            g.result = (mode == QARMSG_STREAM_READ ? qarmsg_read : qarmsg_parse)(stream.data() + at,
                                                                                 length, &rec);
            t_traces = nullptr;
            g.trace = lastTrace();
            if (!keptOf(g.trace, traces))
                g.trace =
                    "(the last trace is not what is kept of the call's traces: " + g.trace + ")";
            if (rec != nullptr)
                g.record = built(rec);
            qarmsg_record_free(rec);
        }
        out.given.push_back(g);
        out.known.push_back(tooLong ? at + maxMessage + 1 : at + length);
        out.ends.push_back(at + length);
        at += length;
    }
}

} // namespace streammodel

#endif
