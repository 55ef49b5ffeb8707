// The eleven message kinds, described once: each kind's type code, tag, trace
// name, record class and payload fields in the order its text holds them. The
// builder, the parser, the reader and the qarmsg tool all take their kinds
// from QARMSG_KINDS; nothing else lists them.
#ifndef QARMSGKINDS_H
#define QARMSGKINDS_H

#include <cstddef>
#include <string>
#include <tuple>
#include <vector>

#include "QarMsgRecords.h"

// Tag type codes of the parser's scan; the kind tags use their BCMSG_* codes.
constexpr int TAG_NONE = -1;
constexpr int TAG_MSG = 0;
constexpr int TAG_GUID = 400;
constexpr int TAG_NAME = 401;
constexpr int TAG_NDAT = 402;

// A tag pair by the word between its brackets: "ndat" stands for <ndat> and
// </ndat>. iScanCode is what iGetNextTagType gives for its opening tag.
struct tagMSGTAG {
    const char* pszWord;
    int iScanCode;
};

// the message around every kind, and the tags of the payload fields
inline constexpr tagMSGTAG MSGTAG_MSG = {"msg", TAG_MSG};
inline constexpr tagMSGTAG MSGTAG_GUID = {"guid", TAG_GUID};
inline constexpr tagMSGTAG MSGTAG_NAME = {"name", TAG_NAME};
inline constexpr tagMSGTAG MSGTAG_NDAT = {"ndat", TAG_NDAT};

// A text field of a record. pszName is the member's name without its type
// prefix ("data" for strData), as the qarmsg tool's JSON names it. lpTag is
// the pair around the text, or null where the text alone fills the kind's
// section (such a field is its kind's only one).
template <class Record> struct tagTEXTFIELD {
    constexpr tagTEXTFIELD(std::string Record::*member, const char* name, const tagMSGTAG* tag)
        : pMember(member), pszName(name), lpTag(tag) {}

    using RecordType = Record;
    static constexpr bool bIsList = false;
    std::string Record::*pMember;
    const char* pszName;
    const tagMSGTAG* lpTag;
};

// A list field: each item in its own lpTag pair, in array order. It is its
// kind's only field.
template <class Record> struct tagLISTFIELD {
    constexpr tagLISTFIELD(std::vector<std::string> Record::*member, const char* name,
                           const tagMSGTAG* tag)
        : pMember(member), pszName(name), lpTag(tag) {}

    using RecordType = Record;
    static constexpr bool bIsList = true;
    std::vector<std::string> Record::*pMember;
    const char* pszName;
    const tagMSGTAG* lpTag;
};

// A kind: its text is <msg><pszTag>, the fields in order, </pszTag></msg>.
// pszName is the kind as the builder's trace names it ("Broadcast").
template <class Record, class... Fields> struct tagMSGKIND {
    constexpr tagMSGKIND(int code, const char* tag, const char* name, Fields... each)
        : iCode(code), pszTag(tag), pszName(name), fields(each...) {}

    using RecordType = Record;
    int iCode;
    const char* pszTag;
    const char* pszName;
    std::tuple<Fields...> fields;
};

// the record class is the first field's
template <class First, class... Rest>
tagMSGKIND(int, const char*, const char*, First, Rest...)
    -> tagMSGKIND<typename First::RecordType, First, Rest...>;

inline constexpr std::tuple QARMSG_KINDS{
    tagMSGKIND{BCMSG_BROADCAST, "bcst", "Broadcast",
               tagTEXTFIELD{&tagBROADCASTMSG::strData, "data", &MSGTAG_NDAT}},
    tagMSGKIND{BCMSG_ADDTARGETS, "addt", "Add Targets",
               tagLISTFIELD{&tagTARGETSMSG::saTargets, "targets", &MSGTAG_NAME}},
    tagMSGKIND{BCMSG_DELTARGETS, "delt", "Del Targets",
               tagLISTFIELD{&tagTARGETSMSG::saTargets, "targets", &MSGTAG_NAME}},
    tagMSGKIND{BCMSG_ATTACH, "atch", "Attach",
               tagTEXTFIELD{&tagATTACHMSG::strGuid, "guid", &MSGTAG_GUID},
               tagTEXTFIELD{&tagATTACHMSG::strName, "name", &MSGTAG_NAME}},
    tagMSGKIND{BCMSG_NOTIFY, "ntfy", "Notify",
               tagTEXTFIELD{&tagNOTIFYMSG::strData, "data", &MSGTAG_NDAT}},
    tagMSGKIND{BCMSG_LOCALNOTIFY, "lnfy", "Local Notify",
               tagTEXTFIELD{&tagNOTIFYMSG::strData, "data", &MSGTAG_NDAT}},
    tagMSGKIND{BCMSG_NOTIFYALL, "anfy", "Notify All",
               tagTEXTFIELD{&tagNOTIFYMSG::strData, "data", &MSGTAG_NDAT}},
    tagMSGKIND{BCMSG_LOCALNOTIFYALL, "alnt", "Local Notify All",
               tagTEXTFIELD{&tagNOTIFYMSG::strData, "data", &MSGTAG_NDAT}},
    tagMSGKIND{BCMSG_STATE, "stat", "State change",
               tagTEXTFIELD{&tagSTATEMSG::strState, "state", nullptr}},
    tagMSGKIND{BCMSG_SELECTSERVER, "sels", "Select Server",
               tagTEXTFIELD{&tagSELECTSERVERMSG::strServer, "server", nullptr}},
    tagMSGKIND{BCMSG_SETREPOS, "setr", "Set Repos",
               tagTEXTFIELD{&tagSETREPOSMSG::strGuid, "guid", &MSGTAG_GUID}},
};

constexpr std::size_t QARMSG_KIND_COUNT = std::tuple_size_v<decltype(QARMSG_KINDS)>;

#endif
