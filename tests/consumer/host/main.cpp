// Checks the installed library: every kind's text (and trace, where the host
// watches them), the refusals, and parses, round trips and refusals among
// them. Prints each mismatch; nonzero when there was one.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <QarMsgBuilder.h>
#include <QarMsgParser.h>

#include "HostTraces.h"
#include "KindCases.h"

using namespace kindcases;

namespace {

bool g_watching = false;
int g_failures = 0;

void expect(bool ok, const std::string& what) {
    if (!ok) {
        ++g_failures;
        std::printf("MISMATCH: %s\n", what.c_str());
    }
}

std::string show(const std::vector<std::string>& traces) {
    std::string s;
    for (const std::string& t : traces)
        s += "[" + t + "]";
    return s;
}

void expectTraces(const std::string& label, const std::vector<std::string>& want) {
    const std::vector<std::string> got = takeTraces();
    if (g_watching)
        expect(got == want, label + ": traces " + show(got) + ", want " + show(want));
}

void checkBuild(const std::string& label, const tagBCMSG* record, bool ok, const std::string& text,
                const std::vector<std::string>& traces) {
    takeTraces();
    std::string out = "stale";
    const bool built = CQarMsgBuilder(record).bBuildMessage(out);
    expect(built == ok, label + ": result " + (built ? "true" : "false"));
    expect(out == text, label + ": text " + out + ", want " + text);
    expectTraces(label, traces);
}

void checkParse(const std::string& label, const std::string& text, const tagBCMSG* want,
                const std::vector<std::string>& traces) {
    takeTraces();
    std::string copy = text;
    std::unique_ptr<tagBCMSG> got(CQarMsgParser(copy).lpParseMsg());
    expectTraces(label, traces);
    if (want == nullptr) {
        expect(got == nullptr, label + ": parsed a record from a refused text");
        return;
    }
    if (got == nullptr || got->iMsgType != want->iMsgType) {
        expect(false, label + ": no record of type " + std::to_string(want->iMsgType));
        return;
    }
    if (const auto* b = dynamic_cast<const tagBROADCASTMSG*>(want)) {
        const auto* g = dynamic_cast<const tagBROADCASTMSG*>(got.get());
        expect(g != nullptr && g->strData == b->strData, label + ": broadcast data");
    } else if (const auto* s = dynamic_cast<const tagSTATEMSG*>(want)) {
        const auto* g = dynamic_cast<const tagSTATEMSG*>(got.get());
        expect(g != nullptr && g->strState == s->strState, label + ": state text");
    }
}

} // namespace

int main() {
    g_watching = watchTraces();

    for (const KindCase& c : kindCases()) {
        const auto record = c.record();
        checkBuild(c.kind, record.get(), true, c.text, c.traces);
    }
    for (int code : invalidCodes()) {
        tagBROADCASTMSG record;
        record.iMsgType = code;
        checkBuild("code " + std::to_string(code), &record, false, "<msg>", {kInvalidTypeTrace});
    }
    checkBuild("null record", nullptr, false, "<msg>", {kNoRecordTrace});
    for (const MismatchCase& c : mismatchCases()) {
        const auto record = c.record();
        checkBuild(c.what, record.get(), false, "<msg>", {kMismatchTrace});
    }

    const std::string kBroadcast = "lpParseMsg - Broadcast message\n";
    const std::string kState = "lpParseMsg - State message\n";
    const auto noClose = [](const std::string& tag) {
        return "bGetTaggedSection - Unable to find closing character - " + tag + "\n";
    };
    tagBROADCASTMSG broadcast;
    broadcast.iMsgType = BCMSG_BROADCAST;
    broadcast.strData = "hello";
    tagSTATEMSG state;
    state.iMsgType = BCMSG_STATE;
    state.strState = "online";
    for (const tagBCMSG* record :
         {static_cast<const tagBCMSG*>(&broadcast), static_cast<const tagBCMSG*>(&state)}) {
        std::string text;
        CQarMsgBuilder(record).bBuildMessage(text);
        checkParse("round trip of " + text, text, record,
                   {record == &broadcast ? kBroadcast : kState});
    }
    tagBROADCASTMSG spaced;
    spaced.iMsgType = BCMSG_BROADCAST;
    spaced.strData = "da\nta";
    checkParse("text around and between tags",
               "\r\n<msg>\n<bcst> x <ndat>da\nta</ndat>\n</bcst>\t</msg>\r\n", &spaced,
               {kBroadcast});
    checkParse("notify text", "<msg><ntfy><ndat>note</ndat></ntfy></msg>", nullptr,
               {"*** ERROR *** lpParseMsg - Unknown message\n"});
    checkParse("no tags", "no tags", nullptr,
               {"iGetNextTagType - ERROR no valid tag type found in...\n", "no tags\n", "\n",
                "lpParseMsg - Not a vald message\n"});
    // the two refusals where a record would lose or invent data
    checkParse(
        "<ndat> never closed", "<msg><bcst><ndat>abc</bcst></msg>", nullptr,
        {kBroadcast, noClose("</ndat>"), "lpParseMsg - FAILED to parse Broadcast message\n"});
    checkParse("<stat> never closed", "<msg><stat></msg>", nullptr,
               {kState, noClose("</stat>"), "lpParseMsg - FAILED to parse State message\n"});

    stopWatching();
    std::printf("%s\n", g_failures == 0 ? "host: all checks passed" : "host: checks FAILED");
    return g_failures == 0 ? 0 : 1;
}
