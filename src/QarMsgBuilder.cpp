// CQarMsgBuilder: writes a record's message text. The size of the text is
// known before it is written, so it is reserved once.
#include "QarMsgBuilder.h"

#include <initializer_list>
#include <string_view>

#include "DiagTrace.h"

#define QARMSG_MODULE "QarMsgBuilder.cpp"

namespace {

constexpr std::string_view kMsgOpen = "<msg>";
constexpr std::string_view kMsgClose = "</msg>";

// Appends the pieces of a kind's body and the closing "</msg>".
void appendBody(std::string& out, std::initializer_list<std::string_view> pieces) {
    std::size_t total = out.size() + kMsgClose.size();
    for (std::string_view piece : pieces)
        total += piece.size();
    out.reserve(total);
    for (std::string_view piece : pieces)
        out.append(piece);
    out.append(kMsgClose);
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
// rather than read as the wrong class.
template <class Record> const Record* recordAs(const tagBCMSG* lpMsg) {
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
        appendBody(strOut, {"<bcst>", "<ndat>", p->strData, "</ndat>", "</bcst>"});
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
        appendBody(strOut, {"<atch>", "<guid>", p->strGuid, "</guid>", "<name>", p->strName,
                            "</name>", "</atch>"});
        return true;
    }
    case BCMSG_NOTIFY: {
        const auto* p = recordAs<tagNOTIFYMSG>(lpMsg);
        if (p == nullptr)
            return false;
        QARMSG_TRACE("MsgBuilder - Building Notify message\n");
        appendBody(strOut, {"<ntfy>", "<ndat>", p->strData, "</ndat>", "</ntfy>"});
        return true;
    }
    case BCMSG_LOCALNOTIFY: {
        const auto* p = recordAs<tagNOTIFYMSG>(lpMsg);
        if (p == nullptr)
            return false;
        QARMSG_TRACE("MsgBuilder - Building Local Notify message\n");
        appendBody(strOut, {"<lnfy>", "<ndat>", p->strData, "</ndat>", "</lnfy>"});
        return true;
    }
    case BCMSG_NOTIFYALL: {
        const auto* p = recordAs<tagNOTIFYMSG>(lpMsg);
        if (p == nullptr)
            return false;
        QARMSG_TRACE("MsgBuilder - Building Notify All message\n");
        appendBody(strOut, {"<anfy>", "<ndat>", p->strData, "</ndat>", "</anfy>"});
        return true;
    }
    case BCMSG_LOCALNOTIFYALL: {
        const auto* p = recordAs<tagNOTIFYMSG>(lpMsg);
        if (p == nullptr)
            return false;
        QARMSG_TRACE("MsgBuilder - Building Local Notify All message\n");
        appendBody(strOut, {"<alnt>", "<ndat>", p->strData, "</ndat>", "</alnt>"});
        return true;
    }
    case BCMSG_STATE: {
        const auto* p = recordAs<tagSTATEMSG>(lpMsg);
        if (p == nullptr)
            return false;
        QARMSG_TRACE("MsgBuilder - Building State change message\n");
        appendBody(strOut, {"<stat>", p->strState, "</stat>"});
        return true;
    }
    case BCMSG_SELECTSERVER: {
        const auto* p = recordAs<tagSELECTSERVERMSG>(lpMsg);
        if (p == nullptr)
            return false;
        QARMSG_TRACE("MsgBuilder - Building Select Server message\n");
        appendBody(strOut, {"<sels>", p->strServer, "</sels>"});
        return true;
    }
    case BCMSG_SETREPOS: {
        const auto* p = recordAs<tagSETREPOSMSG>(lpMsg);
        if (p == nullptr)
            return false;
        QARMSG_TRACE("MsgBuilder - Building Set Repos message\n");
        appendBody(strOut, {"<setr>", "<guid>", p->strGuid, "</guid>", "</setr>"});
        return true;
    }
    default:
        QARMSG_TRACE("MsgBuilder - ERROR Invalid message type. Cannot build\n");
        return false;
    }
}
