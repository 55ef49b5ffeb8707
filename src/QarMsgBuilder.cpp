// CQarMsgBuilder: writes a record's message text. The size of the text is
// known before it is written, so it is reserved once; out is written only
// once the record has been read, so it may be one of the record's strings.
#include "QarMsgBuilder.h"

#include <cstring>
#include <string_view>
#include <typeinfo>

#include "DiagTrace.h"

#define QARMSG_MODULE "QarMsgBuilder.cpp"

namespace {

using namespace std::string_view_literals; // the tags as views, their lengths known here

constexpr std::string_view kMsgOpen = "<msg>";
constexpr std::string_view kMsgClose = "</msg>";

// Copies a piece of up to 32 bytes without a call: two copies of a size known
// here, overlapping when the piece is shorter than both together.
[[gnu::always_inline]] inline void copyShort(char* to, const char* from, std::size_t n) {
    if (n >= 16) {
        std::memcpy(to, from, 16);
        std::memcpy(to + n - 16, from + n - 16, 16);
    } else if (n >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n > 0) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}

[[gnu::always_inline]] inline char* copyPiece(char* p, std::string_view piece) {
    if (piece.size() <= 32)
        copyShort(p, piece.data(), piece.size());
    else
        std::memcpy(p, piece.data(), piece.size());
    return p + piece.size();
}

// Replaces out with the wrapper alone: what a refused or failed build leaves.
// It fits the string's own buffer, so this allocates nothing.
void openMessage(std::string& out) {
    out.clear();
    out.append(kMsgOpen);
}

bool refuse(std::string& out) {
    openMessage(out);
    return false;
}

// A piece of the record shares out's buffer only when it is out itself.
bool isOut(std::string_view piece, const std::string& out) {
    return piece.data() == out.data();
}

// Runs a write that may fail for want of memory: out is then left holding the
// wrapper, as after a refusal, and the failure goes on to the caller.
template <class Write>
[[gnu::always_inline]] inline void writeOrOpen(std::string& out, Write&& write) {
    try {
        write();
    } catch (...) {
        openMessage(out);
        throw;
    }
}

// A text of total bytes written by append after the wrapper (one too long for
// the stack, or a targets list): into out itself when it has room and is none
// of the record's strings, else into a new string that then replaces out.
// Either way the record is read as it stood at the call.
template <class Append>
void writeLong(std::string& out, std::size_t total, bool outInRecord, Append&& append) {
    if (!outInRecord && out.capacity() >= total) {
        openMessage(out);
        append(out); // no allocation: out has room
        return;
    }
    writeOrOpen(out, [&] {
        std::string text;
        text.reserve(total);
        text.append(kMsgOpen);
        append(text);
        out.swap(text);
    });
}

// Replaces out with the whole text: "<msg>" and the pieces of a kind's body,
// the last piece closing the message, allocating once, or not at all when the
// output has room. Adjacent tags are given as one piece. Inlined into each
// kind, so that a tag's copy is a store or two of a length known there.
template <class... Piece>
[[gnu::always_inline]] inline void writeText(std::string& out, const Piece&... pieces) {
    constexpr std::size_t kShortText = 512;
    const std::size_t total = (kMsgOpen.size() + ... + std::string_view(pieces).size());
    if (total <= kShortText) {
        // A short text is put together on the stack and handed over whole:
        // one call instead of one a piece, each costing more than its bytes.
        // The wrapper is copied here with the rest rather than written into
        // out first: that took a call of its own, dearer than this copy.
        char buf[kShortText];
        char* p = copyPiece(buf, kMsgOpen);
        ((p = copyPiece(p, pieces)), ...);
        if (out.capacity() >= total)
            out.assign(buf, total);
        else
            writeOrOpen(out, [&] { out = std::string(buf, total); }); // the leanest road
        return;
    }
    const bool outInRecord = (isOut(pieces, out) || ...);
    writeLong(out, total, outInRecord,
              [&](std::string& text) { (text.append(std::string_view(pieces)), ...); });
}

// The text of a targets kind, one "<name>" pair per target in array order.
void writeTargets(std::string& out, std::string_view open, std::string_view close,
                  const std::vector<std::string>& targets) {
    constexpr std::string_view kNameOpen = "<name>";
    constexpr std::string_view kNameClose = "</name>";
    std::size_t total = kMsgOpen.size() + open.size() + close.size() + kMsgClose.size();
    bool outInRecord = false;
    for (const std::string& target : targets) {
        total += kNameOpen.size() + target.size() + kNameClose.size();
        outInRecord = outInRecord || isOut(target, out);
    }
    writeLong(out, total, outInRecord, [&](std::string& text) {
        text.append(open);
        for (const std::string& target : targets) {
            text.append(kNameOpen);
            text.append(target);
            text.append(kNameClose);
        }
        text.append(close);
        text.append(kMsgClose);
    });
}

// A record whose class does not carry its type code's payload is refused
// rather than read as the wrong class. The exact class is the common case and
// costs one compare; a host's class derived from a record takes the search.
template <class Record> const Record* recordAs(const tagBCMSG* lpMsg) {
    if (typeid(*lpMsg) == typeid(Record))
        return static_cast<const Record*>(lpMsg);
    const Record* p = dynamic_cast<const Record*>(lpMsg);
    if (p == nullptr)
        QARMSG_TRACE("MsgBuilder - ERROR Message record does not match its type. Cannot build\n");
    return p;
}

} // namespace

CQarMsgBuilder::CQarMsgBuilder(const tagBCMSG* lpMsg) : m_lpMsg(lpMsg) {}

CQarMsgBuilder::CQarMsgBuilder(const CQarMsgBuilder& other) = default;

CQarMsgBuilder& CQarMsgBuilder::operator=(const CQarMsgBuilder& other) = default;

CQarMsgBuilder::~CQarMsgBuilder() = default;

bool CQarMsgBuilder::bBuildMessage(std::string& strOut) {
    const tagBCMSG* lpMsg = m_lpMsg;
    if (lpMsg == nullptr) {
        QARMSG_TRACE("MsgBuilder - ERROR No message record. Cannot build\n");
        return refuse(strOut);
    }

    switch (lpMsg->iMsgType) {
    case BCMSG_BROADCAST: {
        const auto* p = recordAs<tagBROADCASTMSG>(lpMsg);
        if (p == nullptr)
            return refuse(strOut);
        QARMSG_TRACE("MsgBuilder - Building Broadcast message\n");
        writeText(strOut, "<bcst><ndat>"sv, p->strData, "</ndat></bcst></msg>"sv);
        return true;
    }
    case BCMSG_ADDTARGETS: {
        const auto* p = recordAs<tagTARGETSMSG>(lpMsg);
        if (p == nullptr)
            return refuse(strOut);
        QARMSG_TRACE("MsgBuilder - Building Add Targets message\n");
        writeTargets(strOut, "<addt>", "</addt>", p->saTargets);
        return true;
    }
    case BCMSG_DELTARGETS: {
        const auto* p = recordAs<tagTARGETSMSG>(lpMsg);
        if (p == nullptr)
            return refuse(strOut);
        QARMSG_TRACE("MsgBuilder - Building Del Targets message\n");
        writeTargets(strOut, "<delt>", "</delt>", p->saTargets);
        return true;
    }
    case BCMSG_ATTACH: {
        const auto* p = recordAs<tagATTACHMSG>(lpMsg);
        if (p == nullptr)
            return refuse(strOut);
        QARMSG_TRACE("MsgBuilder - Building Attach message\n");
        writeText(strOut, "<atch><guid>"sv, p->strGuid, "</guid><name>"sv, p->strName,
                  "</name></atch></msg>"sv);
        return true;
    }
    case BCMSG_NOTIFY: {
        const auto* p = recordAs<tagNOTIFYMSG>(lpMsg);
        if (p == nullptr)
            return refuse(strOut);
        QARMSG_TRACE("MsgBuilder - Building Notify message\n");
        writeText(strOut, "<ntfy><ndat>"sv, p->strData, "</ndat></ntfy></msg>"sv);
        return true;
    }
    case BCMSG_LOCALNOTIFY: {
        const auto* p = recordAs<tagNOTIFYMSG>(lpMsg);
        if (p == nullptr)
            return refuse(strOut);
        QARMSG_TRACE("MsgBuilder - Building Local Notify message\n");
        writeText(strOut, "<lnfy><ndat>"sv, p->strData, "</ndat></lnfy></msg>"sv);
        return true;
    }
    case BCMSG_NOTIFYALL: {
        const auto* p = recordAs<tagNOTIFYMSG>(lpMsg);
        if (p == nullptr)
            return refuse(strOut);
        QARMSG_TRACE("MsgBuilder - Building Notify All message\n");
        writeText(strOut, "<anfy><ndat>"sv, p->strData, "</ndat></anfy></msg>"sv);
        return true;
    }
    case BCMSG_LOCALNOTIFYALL: {
        const auto* p = recordAs<tagNOTIFYMSG>(lpMsg);
        if (p == nullptr)
            return refuse(strOut);
        QARMSG_TRACE("MsgBuilder - Building Local Notify All message\n");
        writeText(strOut, "<alnt><ndat>"sv, p->strData, "</ndat></alnt></msg>"sv);
        return true;
    }
    case BCMSG_STATE: {
        const auto* p = recordAs<tagSTATEMSG>(lpMsg);
        if (p == nullptr)
            return refuse(strOut);
        QARMSG_TRACE("MsgBuilder - Building State change message\n");
        writeText(strOut, "<stat>"sv, p->strState, "</stat></msg>"sv);
        return true;
    }
    case BCMSG_SELECTSERVER: {
        const auto* p = recordAs<tagSELECTSERVERMSG>(lpMsg);
        if (p == nullptr)
            return refuse(strOut);
        QARMSG_TRACE("MsgBuilder - Building Select Server message\n");
        writeText(strOut, "<sels>"sv, p->strServer, "</sels></msg>"sv);
        return true;
    }
    case BCMSG_SETREPOS: {
        const auto* p = recordAs<tagSETREPOSMSG>(lpMsg);
        if (p == nullptr)
            return refuse(strOut);
        QARMSG_TRACE("MsgBuilder - Building Set Repos message\n");
        writeText(strOut, "<setr><guid>"sv, p->strGuid, "</guid></setr></msg>"sv);
        return true;
    }
    default:
        QARMSG_TRACE("MsgBuilder - ERROR Invalid message type. Cannot build\n");
        return refuse(strOut);
    }
}
