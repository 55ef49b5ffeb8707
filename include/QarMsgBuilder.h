// CQarMsgBuilder: writes the message text of a record.
#ifndef QARMSGBUILDER_H
#define QARMSGBUILDER_H

#include <string>

#include "QarMsgExport.h"
#include "QarMsgRecords.h"

class QARMSG61_API CQarMsgBuilder {
public:
    // Borrows the record: it must outlive every build from it.
    explicit CQarMsgBuilder(const tagBCMSG* lpMsg);
    CQarMsgBuilder(const CQarMsgBuilder& other);
    CQarMsgBuilder& operator=(const CQarMsgBuilder& other);
    virtual ~CQarMsgBuilder();

    // Replaces strOut with the record's text; strOut may be one of the
    // record's own strings. False, with strOut holding "<msg>", for a record
    // that cannot be built.
    bool bBuildMessage(std::string& strOut);

private:
    const tagBCMSG* m_lpMsg;
};

#endif
