// Message records: the type codes and the record family that crosses the
// library's boundary. Callers fill and read the fields directly.
#ifndef QARMSGRECORDS_H
#define QARMSGRECORDS_H

#include <string>
#include <vector>

#include "QarMsgExport.h"

constexpr int BCMSG_BROADCAST = 100;
constexpr int BCMSG_ADDTARGETS = 101;
constexpr int BCMSG_DELTARGETS = 102;
constexpr int BCMSG_ATTACH = 103;
constexpr int BCMSG_NOTIFY = 104;
constexpr int BCMSG_LOCALNOTIFY = 105;
constexpr int BCMSG_NOTIFYALL = 106;
constexpr int BCMSG_LOCALNOTIFYALL = 107;
constexpr int BCMSG_STATE = 200;
constexpr int BCMSG_SELECTSERVER = 201;
constexpr int BCMSG_SETREPOS = 202;

QARMSG61_NO_DLL_INTERFACE_WARNING_BEGIN

// The destructors are defined in the library so that each record's vtable and
// type information exist once, there: the builder checks a record's dynamic
// type, and hosts destroy records that the parser created.
struct QARMSG61_API tagBCMSG {
    virtual ~tagBCMSG();

    // 0 is no type code, so a record whose creator forgot to set it is refused.
    int iMsgType = 0;
};

// 100
struct QARMSG61_API tagBROADCASTMSG : tagBCMSG {
    ~tagBROADCASTMSG() override;
    std::string strData;
};

// 101, 102
struct QARMSG61_API tagTARGETSMSG : tagBCMSG {
    ~tagTARGETSMSG() override;
    std::vector<std::string> saTargets;
};

// 103
struct QARMSG61_API tagATTACHMSG : tagBCMSG {
    ~tagATTACHMSG() override;
    std::string strGuid;
    std::string strName;
};

// 104 to 107
struct QARMSG61_API tagNOTIFYMSG : tagBCMSG {
    ~tagNOTIFYMSG() override;
    std::string strData;
};

// 200
struct QARMSG61_API tagSTATEMSG : tagBCMSG {
    ~tagSTATEMSG() override;
    std::string strState;
};

// 201
struct QARMSG61_API tagSELECTSERVERMSG : tagBCMSG {
    ~tagSELECTSERVERMSG() override;
    std::string strServer;
};

// 202
struct QARMSG61_API tagSETREPOSMSG : tagBCMSG {
    ~tagSETREPOSMSG() override;
    std::string strGuid;
};

QARMSG61_NO_DLL_INTERFACE_WARNING_END

#endif
