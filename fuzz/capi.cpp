// Any bytes through the C interface, which is all that this harness links.
// The cut of a stream splits them into pieces that each end at their first
// "</msg>"; each piece, and the whole input, is parsed and read. The parse
// gives the plain reading's record and traces, to the sinks and as the last
// trace; what the reader reads builds into exactly the bytes it read, and so
// does its copy made field by field through the record calls; and what the
// parse gives reads back from its text as it was.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "LastTrace.h"
#include "Model.h"
#include "qarmsg61c.h"

namespace {

model::Traces g_traces;
model::Traces g_dumps;

void QARMSG_CALL onTrace(void*, const char* text) {
    g_traces.emplace_back(text);
}

void QARMSG_CALL onDump(void*, const char* file, int line, const char* text) {
    FUZZ_CHECK(file != nullptr && line > 0);
    g_dumps.emplace_back(text);
}

void installSinks() {
    FUZZ_CHECK(qarmsg_set_trace_sink(onTrace, nullptr, nullptr) == QARMSG_OK);
    FUZZ_CHECK(qarmsg_set_dump_sink(onDump, nullptr, nullptr) == QARMSG_OK);
    qarmsg_set_dumping(1);
}

std::string lastTrace() {
    const char* text = nullptr;
    std::size_t size = 0;
    FUZZ_CHECK(qarmsg_last_trace(&text, &size) == QARMSG_OK);
    return std::string(text, size);
}

// every trace, one after another, as the last trace holds them
std::string joined(const model::Traces& traces) {
    std::string all;
    for (const std::string& trace : traces)
        all += trace;
    return all;
}

// what *out holds before a call, so that a refusal is seen to null it
qarmsg_record* sentinel() {
    static char place;
    return reinterpret_cast<qarmsg_record*>(&place);
}

// the fields of the record's kind, in their order, each as its items
std::vector<std::vector<std::string>> fieldsOf(const qarmsg_record* rec) {
    std::vector<std::vector<std::string>> fields;
    const int code = qarmsg_record_code(rec);
    for (std::size_t f = 0; f < qarmsg_kind_field_count(code); ++f) {
        int field = 0;
        FUZZ_CHECK(qarmsg_kind_field(code, f, &field) == QARMSG_OK);
        std::vector<std::string> items;
        for (std::size_t i = 0; i < qarmsg_record_count(rec, field); ++i) {
            const char* data = nullptr;
            std::size_t size = 0;
            FUZZ_CHECK(qarmsg_record_get(rec, field, i, &data, &size) == QARMSG_OK);
            FUZZ_CHECK(data[size] == '\0');
            items.emplace_back(data, size);
        }
        fields.push_back(items);
    }
    return fields;
}

// a record of the same kind with the same fields, made through the calls
qarmsg_record* copyOf(const qarmsg_record* rec) {
    const int code = qarmsg_record_code(rec);
    qarmsg_record* copy = nullptr;
    FUZZ_CHECK(qarmsg_record_new(code, &copy) == QARMSG_OK);
    const auto fields = fieldsOf(rec);
    for (std::size_t f = 0; f < fields.size(); ++f) {
        int field = 0;
        FUZZ_CHECK(qarmsg_kind_field(code, f, &field) == QARMSG_OK);
        for (const std::string& item : fields[f])
            FUZZ_CHECK((field == QARMSG_FIELD_TARGETS
                            ? qarmsg_record_append(copy, field, item.data(), item.size())
                            : qarmsg_record_set(copy, field, item.data(), item.size())) ==
                       QARMSG_OK);
    }
    return copy;
}

std::string built(const qarmsg_record* rec) {
    qarmsg_text text{nullptr, 0};
    FUZZ_CHECK(qarmsg_build(rec, &text) == QARMSG_OK);
    FUZZ_CHECK(text.data[text.size] == '\0');
    std::string s(text.data, text.size);
    qarmsg_text_free(&text);
    return s;
}

void checkParse(const std::string& text) {
    model::Traces want;
    const model::Parsed expected = model::parse(text, want);
    g_traces.clear();
    g_dumps.clear();
    qarmsg_record* rec = sentinel();
    const int rc = qarmsg_parse(text.data(), text.size(), &rec);
    FUZZ_CHECK(g_traces == want && g_dumps == want);
    FUZZ_CHECK(!want.empty() && keptOf(lastTrace(), joined(want)));

    model::Parsed got;
    if (rc == QARMSG_OK) {
        const auto fields = fieldsOf(rec);
        FUZZ_CHECK(fields.size() == 1 && fields[0].size() == 1);
        got = {qarmsg_record_code(rec), fields[0][0]};
    } else {
        FUZZ_CHECK(rc == QARMSG_REFUSED && rec == nullptr);
    }
    FUZZ_CHECK(model::same(got, expected));
    if (rec == nullptr)
        return;
    const std::string again = built(rec);
    qarmsg_record* back = nullptr;
    FUZZ_CHECK(qarmsg_read(again.data(), again.size(), &back) == QARMSG_OK);
    FUZZ_CHECK(fieldsOf(back) == fieldsOf(rec));
    qarmsg_record_free(back);
    qarmsg_record_free(rec);
}

void checkRead(const std::string& text) {
    g_traces.clear();
    qarmsg_record* rec = sentinel();
    const int rc = qarmsg_read(text.data(), text.size(), &rec);
    FUZZ_CHECK(!g_traces.empty() && keptOf(lastTrace(), joined(g_traces)));
    if (rc != QARMSG_OK) {
        FUZZ_CHECK(rc == QARMSG_REFUSED && rec == nullptr);
        return;
    }
    FUZZ_CHECK(built(rec) == text);
    qarmsg_record* copy = copyOf(rec);
    FUZZ_CHECK(built(copy) == text);
    qarmsg_record_free(copy);
    qarmsg_record_free(rec);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool sinks = (installSinks(), true);
    (void)sinks;

    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> pieces{input};
    std::string_view rest(input);
    for (;;) {
        std::size_t length = 1;
        const int rc = qarmsg_next_message(rest.data(), rest.size(), &length);
        const std::size_t close = rest.find("</msg>");
        if (close == std::string_view::npos) {
            FUZZ_CHECK(rc == QARMSG_INCOMPLETE && length == 0);
            break;
        }
        FUZZ_CHECK(rc == QARMSG_OK && length == close + 6);
        pieces.emplace_back(rest.substr(0, length));
        rest.remove_prefix(length);
    }

    for (const std::string& piece : pieces) {
        checkParse(piece);
        checkRead(piece);
    }
    return 0;
}
