// Builds the broadcast "hello", prints its text, its trace and its dump, and
// parses the text back.
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include <QarMsgBuilder.h>
#include <QarMsgDiag.h>
#include <QarMsgParser.h>
#include <zkdg61.h>

int main() {
    // the library traces through zkdg61; a host sees the traces through a sink
    // and, with dumping on for the library's id, each trace point's position;
    // a setter says false when it had no memory to keep the sink
    const bool watching =
        ZkdgSetTraceSink([](const char* text) { std::printf("trace: %s", text); }) &&
        ZkdgSetDumpSink([](const char* file, int line, const char* text) {
            std::printf("dump:  %s:%d: %s", file, line, text);
        });
    if (!watching)
        return 1;
    ZkdgSetDumping(DIAG_DUMP_ID, true);

    tagBROADCASTMSG msg;
    msg.iMsgType = BCMSG_BROADCAST;
    msg.strData = "hello";

    std::string text;
    if (!CQarMsgBuilder(&msg).bBuildMessage(text))
        return 1;
    std::printf("text:  %s\n", text.c_str());

    // the text moves into the parser, as a received text would; a parsed
    // record belongs to the caller, destroyed through tagBCMSG
    std::unique_ptr<tagBCMSG> parsed(CQarMsgParser(std::move(text)).lpParseMsg());
    const auto* back = dynamic_cast<const tagBROADCASTMSG*>(parsed.get());
    if (back == nullptr)
        return 1;
    std::printf("data:  %s\n", back->strData.c_str());

    ZkdgSetDumping(DIAG_DUMP_ID, false);
    ZkdgSetDumpSink(nullptr);
    ZkdgSetTraceSink(nullptr);
    return 0;
}
