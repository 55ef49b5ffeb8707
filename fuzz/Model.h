// A plain reading of the scanning and parsing rules, written for clarity and
// not for speed: the harnesses hold the library's results and traces against
// it.
// Its words (scan, cut, section, walk) are those of the glossary in docs/design.md.
#ifndef QARMSG61_FUZZ_MODEL_H
#define QARMSG61_FUZZ_MODEL_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <QarMsgParser.h>

#include "FuzzSupport.h"

namespace model {

using Traces = std::vector<std::string>;

struct ScanTag {
    std::string_view tag;
    int code;
};
// the opening tags the scan recognises, in the order it tests them
constexpr ScanTag kScanOrder[] = {
    {"<msg>", TAG_MSG},           {"<bcst>", BCMSG_BROADCAST},    {"<addt>", BCMSG_ADDTARGETS},
    {"<delt>", BCMSG_DELTARGETS}, {"<atch>", BCMSG_ATTACH},       {"<ntfy>", BCMSG_NOTIFY},
    {"<stat>", BCMSG_STATE},      {"<sels>", BCMSG_SELECTSERVER}, {"<guid>", TAG_GUID},
    {"<name>", TAG_NAME},         {"<ndat>", TAG_NDAT},
};

inline const std::string kPatternLength = "bStringStarts - ERROR invalid pattern length\n";

// The scan of text[pos, end) where text ends at end (its NUL or its size):
// the code of the first recognised tag, pos on its "<"; or -1, pos one past
// the last "<", with the failed-scan traces showing whole.
inline int scan(std::string_view text, std::size_t& pos, std::string_view whole, Traces& traces) {
    for (std::size_t i = pos; i < text.size(); ++i) {
        if (text[i] != '<')
            continue;
        pos = i;
        for (const ScanTag& t : kScanOrder) {
            if (text.size() - i < t.tag.size())
                traces.push_back(kPatternLength);
            else if (text.substr(i, t.tag.size()) == t.tag)
                return t.code;
        }
        pos = i + 1;
    }
    traces.push_back("iGetNextTagType - ERROR no valid tag type found in...\n");
    traces.push_back(std::string(whole) + "\n");
    traces.push_back("\n");
    return TAG_NONE;
}

// The cut between the first open and the first close of text; false, with
// its trace, when either is missing.
inline bool cut(std::string_view text, std::string_view open, std::string_view close,
                std::string& out, std::size_t& after, Traces& traces) {
    const std::size_t o = text.find(open);
    if (o == std::string_view::npos) {
        traces.push_back("bGetTaggedSection - Unable to find opening character - " +
                         std::string(open) + "\n");
        return false;
    }
    const std::size_t c = text.find(close);
    if (c == std::string_view::npos) {
        traces.push_back("bGetTaggedSection - Unable to find closing character - " +
                         std::string(close) + "\n");
        return false;
    }
    const std::size_t start = o + open.size();
    after = c + close.size();
    out.assign(text.substr(start, c > start ? c - start : 0));
    return true;
}

struct Parsed {
    int code = -1; // -1 for null
    std::string payload;
};

// What lpParseMsg gives for text. A broadcast whose "<ndat>" is never closed
// and a state whose cut fails are refused, as this library chooses.
inline Parsed parse(const std::string& msg, Traces& traces) {
    const std::string_view text(msg.c_str());
    std::size_t pos = 0;
    std::size_t after = 0;
    if (scan(text, pos, text, traces) != TAG_MSG) {
        traces.push_back("lpParseMsg - Not a vald message\n");
        return {};
    }
    std::string body;
    if (!cut(text, "<msg>", "</msg>", body, after, traces)) {
        traces.push_back("lpParseMsg - No MSG text\n");
        return {};
    }
    pos = 0;
    switch (scan(body, pos, body, traces)) {
    case BCMSG_BROADCAST: {
        traces.push_back("lpParseMsg - Broadcast message\n");
        std::string bcst;
        cut(body, "<bcst>", "</bcst>", bcst, after, traces);
        pos = 0;
        std::string data;
        if (scan(bcst, pos, bcst, traces) == TAG_NDAT &&
            cut(bcst, "<ndat>", "</ndat>", data, after, traces))
            return {BCMSG_BROADCAST, data};
        traces.push_back("lpParseMsg - FAILED to parse Broadcast message\n");
        return {};
    }
    case BCMSG_STATE: {
        traces.push_back("lpParseMsg - State message\n");
        std::string state;
        if (cut(body, "<stat>", "</stat>", state, after, traces))
            return {BCMSG_STATE, state};
        traces.push_back("lpParseMsg - FAILED to parse State message\n");
        return {};
    }
    default:
        traces.push_back("*** ERROR *** lpParseMsg - Unknown message\n");
        return {};
    }
}

// What a parse gave, in the model's terms, with the record's class checked.
inline Parsed seen(const tagBCMSG* record) {
    if (record == nullptr)
        return {};
    if (record->iMsgType == BCMSG_BROADCAST) {
        const auto* p = dynamic_cast<const tagBROADCASTMSG*>(record);
        FUZZ_CHECK(p != nullptr);
        return {BCMSG_BROADCAST, p->strData};
    }
    FUZZ_CHECK(record->iMsgType == BCMSG_STATE);
    const auto* p = dynamic_cast<const tagSTATEMSG*>(record);
    FUZZ_CHECK(p != nullptr);
    return {BCMSG_STATE, p->strState};
}

inline bool same(const Parsed& a, const Parsed& b) {
    return a.code == b.code && a.payload == b.payload;
}

} // namespace model

#endif
