// qarmsg_read and qarmsg_parse read the caller's bytes where they lie: exactly
// size of them, with no NUL after them and whatever bytes follow.
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "LastTrace.h"
#include "qarmsg61c.h"

namespace {

struct Outcome {
    int result;
    std::string data; // the broadcast's payload, when it gave one
    std::string trace;
};

Outcome call(int (*fn)(const char*, size_t, qarmsg_record**), const char* text, size_t size) {
    qarmsg_record* rec = nullptr;
    Outcome outcome{fn(text, size, &rec), "", ""};
    outcome.trace = lastTrace();
    const char* data = nullptr;
    size_t dataSize = 0;
    if (rec != nullptr &&
        qarmsg_record_get(rec, QARMSG_FIELD_DATA, 0, &data, &dataSize) == QARMSG_OK)
        outcome.data.assign(data, dataSize);
    qarmsg_record_free(rec);
    return outcome;
}

// Each text is read from two places: before bytes that would change the
// result if they were read too, and alone in a heap block of exactly its
// size, past which AddressSanitizer sees any read.
TEST(CInPlace, ReadsExactlyTheBytesItIsGiven) {
    struct Row {
        const char* name;
        int (*fn)(const char*, size_t, qarmsg_record**);
        std::string text;
        std::string after;
        Outcome want;
    };
    const std::string bcst = "<msg><bcst><ndat>ab</ndat></bcst></msg>";
    // past the parse's words of eight bytes and into its search of the rest
    const std::string longData = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    const std::string longBcst = "<msg><bcst><ndat>" + longData + "</ndat></bcst></msg>";
    std::string longNul = longBcst;
    longNul[17 + 36] = '\0';
    const Row rows[] = {
        {"read, a whole message",
         qarmsg_read,
         bcst,
         "</ndat></bcst></msg>",
         {QARMSG_OK, "ab", "lpReadMsg - Broadcast message\n"}},
        {"read, its last byte left out",
         qarmsg_read,
         bcst.substr(0, bcst.size() - 1),
         ">",
         {QARMSG_REFUSED, "", "lpReadMsg - Not a message: it does not end with </msg>\n"}},
        {"read, its tail cut",
         qarmsg_read,
         "<msg><bcst><ndat>ab</msg>",
         "</ndat></bcst></msg>",
         {QARMSG_REFUSED, "",
          "lpReadMsg - Broadcast message\n"
          "lpReadMsg - FAILED to read Broadcast message: </ndat></bcst></msg> expected\n"}},
        {"read, nothing",
         qarmsg_read,
         "",
         bcst,
         {QARMSG_REFUSED, "", "lpReadMsg - Not a message: it does not begin with <msg>\n"}},
        {"parse, a whole message",
         qarmsg_parse,
         bcst,
         "</ndat></bcst></msg>",
         {QARMSG_OK, "ab", "lpParseMsg - Broadcast message\n"}},
        {"parse, its payload before its closing tags",
         qarmsg_parse,
         "<msg><bcst><ndat>ab",
         "</ndat></bcst></msg>",
         {QARMSG_REFUSED, "",
          "bGetTaggedSection - Unable to find closing character - </msg>\n"
          "lpParseMsg - No MSG text\n"}},
        // a NUL ends the parse's text, wherever the caller's bytes end
        {"parse, a NUL in its payload",
         qarmsg_parse,
         std::string("<msg><bcst><ndat>a\0b</ndat></bcst></msg>", 40),
         "",
         {QARMSG_REFUSED, "",
          "bGetTaggedSection - Unable to find closing character - </msg>\n"
          "lpParseMsg - No MSG text\n"}},
        {"parse, a long payload",
         qarmsg_parse,
         longBcst,
         "",
         {QARMSG_OK, longData, "lpParseMsg - Broadcast message\n"}},
        {"parse, a long payload before its closing tags",
         qarmsg_parse,
         "<msg><bcst><ndat>" + longData,
         "</ndat></bcst></msg>",
         {QARMSG_REFUSED, "",
          "bGetTaggedSection - Unable to find closing character - </msg>\n"
          "lpParseMsg - No MSG text\n"}},
        {"parse, a NUL late in a long payload",
         qarmsg_parse,
         longNul,
         "",
         {QARMSG_REFUSED, "",
          "bGetTaggedSection - Unable to find closing character - </msg>\n"
          "lpParseMsg - No MSG text\n"}},
        {"read, a long payload",
         qarmsg_read,
         longBcst,
         "",
         {QARMSG_OK, longData, "lpReadMsg - Broadcast message\n"}},
    };
    for (const Row& row : rows) {
        const std::string followed = row.text + row.after;
        const std::unique_ptr<char[]> alone(new char[row.text.size()]);
        if (!row.text.empty())
            std::memcpy(alone.get(), row.text.data(), row.text.size());
        for (const char* text : {followed.data(), static_cast<const char*>(alone.get())}) {
            const Outcome got = call(row.fn, text, row.text.size());
            EXPECT_EQ(got.result, row.want.result) << row.name;
            EXPECT_EQ(got.data, row.want.data) << row.name;
            EXPECT_EQ(got.trace, row.want.trace) << row.name;
        }
    }
}

} // namespace
