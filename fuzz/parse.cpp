// Any bytes as a message text: the parse never crashes, leaks or reads out of
// bounds, every trace it makes is a whole line, and what it returns is a
// broadcast or a state record that builds back into a text parsing to itself.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <QarMsgBuilder.h>
#include <QarMsgParser.h>
#include <zkdg61.h>

#include "FuzzSupport.h"

namespace {

void touchLine(const char* text) {
    FUZZ_CHECK(text != nullptr);
    const std::size_t n = std::strlen(text);
    FUZZ_CHECK(n > 0 && text[n - 1] == '\n');
}

void installSinks() {
    ZkdgSetTraceSink([](const char* text) { touchLine(text); });
    ZkdgSetDumpSink([](const char* file, int line, const char* text) {
        FUZZ_CHECK(line > 0 && (std::strcmp(file, "QarMsgParser.cpp") == 0 ||
                                std::strcmp(file, "QarMsgBuilder.cpp") == 0));
        touchLine(text);
    });
    ZkdgSetDumping(4740, true);
}

// The payload of a record the parser returned, with its kind checked.
const std::string& payload(const tagBCMSG& record) {
    if (record.iMsgType == BCMSG_BROADCAST) {
        const auto* p = dynamic_cast<const tagBROADCASTMSG*>(&record);
        FUZZ_CHECK(p != nullptr);
        return p->strData;
    }
    FUZZ_CHECK(record.iMsgType == BCMSG_STATE);
    const auto* p = dynamic_cast<const tagSTATEMSG*>(&record);
    FUZZ_CHECK(p != nullptr);
    return p->strState;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool sinks = (installSinks(), true);
    (void)sinks;

    const std::string text(reinterpret_cast<const char*>(data), size);
    CQarMsgParser parser(text);
    const std::unique_ptr<tagBCMSG> record(parser.lpParseMsg());
    const std::unique_ptr<tagBCMSG> again(parser.lpParseMsg());
    FUZZ_CHECK((record == nullptr) == (again == nullptr));
    if (record == nullptr)
        return 0;
    FUZZ_CHECK(record->iMsgType == again->iMsgType && payload(*record) == payload(*again));

    // a parsed payload holds none of its closing tags, so it comes back
    std::string rebuilt;
    CQarMsgBuilder builder(record.get());
    FUZZ_CHECK(builder.bBuildMessage(rebuilt));
    const std::unique_ptr<tagBCMSG> back(CQarMsgParser(rebuilt).lpParseMsg());
    FUZZ_CHECK(back != nullptr && back->iMsgType == record->iMsgType);
    FUZZ_CHECK(payload(*back) == payload(*record));
    return 0;
}
