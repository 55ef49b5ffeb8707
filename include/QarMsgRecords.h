// Message records: the type codes and the record family that crosses the
// library's boundary. Callers fill and read the fields directly; which kinds
// each record class carries is in QarMsgKinds.def.
#ifndef QARMSGRECORDS_H
#define QARMSGRECORDS_H

#include <string>
#include <vector>

#include "QarMsgExport.h"

// each kind's type code, BCMSG_BROADCAST and so on
#define QARMSG_KIND(ID, code, tag, name, Record, fields) constexpr int BCMSG_##ID = code;
#include "QarMsgKinds.def"

QARMSG61_NO_DLL_INTERFACE_WARNING_BEGIN

// The destructors are defined in the library so that each record's vtable and
// type information exist once, there: the builder checks a record's dynamic
// type, and hosts destroy records that the parser created.
struct QARMSG61_API tagBCMSG {
    virtual ~tagBCMSG();

    // 0 is no type code, so a record whose creator forgot to set it is refused.
    int iMsgType = 0;
};

struct QARMSG61_API tagBROADCASTMSG : tagBCMSG {
    ~tagBROADCASTMSG() override;
    std::string strData;
};

struct QARMSG61_API tagTARGETSMSG : tagBCMSG {
    ~tagTARGETSMSG() override;
    std::vector<std::string> saTargets;
};

struct QARMSG61_API tagATTACHMSG : tagBCMSG {
    ~tagATTACHMSG() override;
    std::string strGuid;
    std::string strName;
};

struct QARMSG61_API tagNOTIFYMSG : tagBCMSG {
    ~tagNOTIFYMSG() override;
    std::string strData;
};

struct QARMSG61_API tagSTATEMSG : tagBCMSG {
    ~tagSTATEMSG() override;
    std::string strState;
};

struct QARMSG61_API tagSELECTSERVERMSG : tagBCMSG {
    ~tagSELECTSERVERMSG() override;
    std::string strServer;
};

struct QARMSG61_API tagSETREPOSMSG : tagBCMSG {
    ~tagSETREPOSMSG() override;
    std::string strGuid;
};

QARMSG61_NO_DLL_INTERFACE_WARNING_END

#endif
