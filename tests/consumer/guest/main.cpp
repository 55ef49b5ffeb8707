// The host's own test: a broadcast built and parsed back through the guest.
#include <memory>
#include <string>

#include <QarMsgBuilder.h>
#include <QarMsgParser.h>

int main() {
    tagBROADCASTMSG record;
    record.iMsgType = BCMSG_BROADCAST;
    record.strData = "hello";
    std::string text;
    if (!CQarMsgBuilder(&record).bBuildMessage(text) ||
        text != "<msg><bcst><ndat>hello</ndat></bcst></msg>")
        return 1;
    const std::unique_ptr<tagBCMSG> back(CQarMsgParser(text).lpParseMsg());
    const auto* broadcast = dynamic_cast<const tagBROADCASTMSG*>(back.get());
    return broadcast != nullptr && broadcast->strData == "hello" ? 0 : 1;
}
