// CQarMsgBuilder: writes a record's message text. The size of the text is
// known before it is written, so it is reserved once.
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

char* copyPiece(char* p, std::string_view piece) {
    std::memcpy(p, piece.data(), piece.size());
    return p + piece.size();
}

// Appends the pieces of a kind's body to the "<msg>" that out holds, the last
// piece closing the message, allocating once, or not at all when the output
// has room. Adjacent tags are given as one piece. Inlined into each kind, so
// that a tag's copy is a store or two of a length known there, not a call.
template <class... Piece>
[[gnu::always_inline]] inline void appendBody(std::string& out, const Piece&... pieces) {
    constexpr std::size_t kShortText = 512;
    const std::size_t total = (kMsgOpen.size() + ... + std::string_view(pieces).size());
    if (total <= kShortText) {
        // A short text is put together on the stack and handed over whole:
        // one call instead of one a piece, each costing more than its bytes.
        // Its "<msg>" comes from the constant: read back from out, it would
        // wait on the stores that have just written it there.
        char buf[kShortText];
        char* p = copyPiece(buf, kMsgOpen);
        ((p = copyPiece(p, pieces)), ...);
        if (out.capacity() >= total)
            out.assign(buf, total);
        else
            out = std::string(buf, total); // the leanest road to a new buffer
        return;
    }
    out.reserve(total);
    (out.append(std::string_view(pieces)), ...);
}

// The body of a targets kind: one "<name>" pair per target, in array order.
void appendTargets(std::string& out, std::string_view open, std::string_view close,
                   const std::vector<std::string>& targets) {
    constexpr std::string_view kNameOpen = "<name>";
    constexpr std::string_view kNameClose = "</name>";
    std::size_t total = out.size() + open.size() + close.size() + kMsgClose.size();
    for (const std::string& target : targets)
        total += kNameOpen.size() + target.size() + kNameClose.size();
    out.reserve(total);
    out.append(open);
    for (const std::string& target : targets) {
        out.append(kNameOpen);
        out.append(target);
        out.append(kNameClose);
    }
    out.append(close);
    out.append(kMsgClose);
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
    strOut.clear();
    strOut.append(kMsgOpen); // fits the string's own buffer: no allocation

    const tagBCMSG* lpMsg = m_lpMsg;
    if (lpMsg == nullptr) {
        QARMSG_TRACE("MsgBuilder - ERROR No message record. Cannot build\n");
        return false;
    }

    switch (lpMsg->iMsgType) {
    case BCMSG_BROADCAST: {
        const auto* p = recordAs<tagBROADCASTMSG>(lpMsg);
        if (p == nullptr)
            return false;
        QARMSG_TRACE("MsgBuilder - Building Broadcast message\n");
        appendBody(strOut, "<bcst><ndat>"sv, p->strData, "</ndat></bcst></msg>"sv);
        return true;
    }
    case BCMSG_ADDTARGETS: {
        const auto* p = recordAs<tagTARGETSMSG>(lpMsg);
        if (p == nullptr)
            return false;
        QARMSG_TRACE("MsgBuilder - Building Add Targets message\n");
        appendTargets(strOut, "<addt>", "</addt>", p->saTargets);
        return true;
    }
    case BCMSG_DELTARGETS: {
        const auto* p = recordAs<tagTARGETSMSG>(lpMsg);
        if (p == nullptr)
            return false;
        QARMSG_TRACE("MsgBuilder - Building Del Targets message\n");
        appendTargets(strOut, "<delt>", "</delt>", p->saTargets);
        return true;
    }
    case BCMSG_ATTACH: {
        const auto* p = recordAs<tagATTACHMSG>(lpMsg);
        if (p == nullptr)
            return false;
        QARMSG_TRACE("MsgBuilder - Building Attach message\n");
        appendBody(strOut, "<atch><guid>"sv, p->strGuid, "</guid><name>"sv, p->strName,
                   "</name></atch></msg>"sv);
        return true;
    }
    case BCMSG_NOTIFY: {
        const auto* p = recordAs<tagNOTIFYMSG>(lpMsg);
        if (p == nullptr)
            return false;
        QARMSG_TRACE("MsgBuilder - Building Notify message\n");
        appendBody(strOut, "<ntfy><ndat>"sv, p->strData, "</ndat></ntfy></msg>"sv);
        return true;
    }
    case BCMSG_LOCALNOTIFY: {
        const auto* p = recordAs<tagNOTIFYMSG>(lpMsg);
        if (p == nullptr)
            return false;
        QARMSG_TRACE("MsgBuilder - Building Local Notify message\n");
        appendBody(strOut, "<lnfy><ndat>"sv, p->strData, "</ndat></lnfy></msg>"sv);
        return true;
    }
    case BCMSG_NOTIFYALL: {
        const auto* p = recordAs<tagNOTIFYMSG>(lpMsg);
        if (p == nullptr)
            return false;
        QARMSG_TRACE("MsgBuilder - Building Notify All message\n");
        appendBody(strOut, "<anfy><ndat>"sv, p->strData, "</ndat></anfy></msg>"sv);
        return true;
    }
    case BCMSG_LOCALNOTIFYALL: {
        const auto* p = recordAs<tagNOTIFYMSG>(lpMsg);
        if (p == nullptr)
            return false;
        QARMSG_TRACE("MsgBuilder - Building Local Notify All message\n");
        appendBody(strOut, "<alnt><ndat>"sv, p->strData, "</ndat></alnt></msg>"sv);
        return true;
    }
    case BCMSG_STATE: {
        const auto* p = recordAs<tagSTATEMSG>(lpMsg);
        if (p == nullptr)
            return false;
        QARMSG_TRACE("MsgBuilder - Building State change message\n");
        appendBody(strOut, "<stat>"sv, p->strState, "</stat></msg>"sv);
        return true;
    }
    case BCMSG_SELECTSERVER: {
        const auto* p = recordAs<tagSELECTSERVERMSG>(lpMsg);
        if (p == nullptr)
            return false;
        QARMSG_TRACE("MsgBuilder - Building Select Server message\n");
        appendBody(strOut, "<sels>"sv, p->strServer, "</sels></msg>"sv);
        return true;
    }
    case BCMSG_SETREPOS: {
        const auto* p = recordAs<tagSETREPOSMSG>(lpMsg);
        if (p == nullptr)
            return false;
        QARMSG_TRACE("MsgBuilder - Building Set Repos message\n");
        appendBody(strOut, "<setr><guid>"sv, p->strGuid, "</guid></setr></msg>"sv);
        return true;
    }
    default:
        QARMSG_TRACE("MsgBuilder - ERROR Invalid message type. Cannot build\n");
        return false;
    }
}
