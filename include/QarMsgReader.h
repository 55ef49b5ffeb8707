// CQarMsgReader: reads the text of any of the eleven kinds back into its
// record, strictly: the text must be exactly one message as the builder writes
// it, from its first byte to its last.
#ifndef QARMSGREADER_H
#define QARMSGREADER_H

#include <string>

#include "QarMsgExport.h"
#include "QarMsgRecords.h"

QARMSG61_NO_DLL_INTERFACE_WARNING_BEGIN

class QARMSG61_API CQarMsgReader {
public:
    explicit CQarMsgReader(const std::string& strMsg);
    // Takes the text over: a host that has just received it saves the copy.
    explicit CQarMsgReader(std::string&& strMsg) noexcept;
    CQarMsgReader(const CQarMsgReader& other);
    CQarMsgReader& operator=(const CQarMsgReader& other);
    virtual ~CQarMsgReader();

    // A new record of the text's kind that the caller owns, or null with a
    // trace that says why. The text is read in counted bytes: <msg>, the
    // kind's tags in order and </msg>, nothing before or after. A payload
    // that ends where the message's fixed closing tags begin comes back
    // whole, whatever its bytes, NUL and its own closing tag included. Where
    // two fields meet (Attach's guid and name, the targets of Add and Del
    // Targets) the first occurrence of a field's closing tag ends it.
    tagBCMSG* lpReadMsg();

private:
    std::string m_strMsg;
};

QARMSG61_NO_DLL_INTERFACE_WARNING_END

#endif
