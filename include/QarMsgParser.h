// CQarMsgParser: reads broadcast and state change texts back into records.
#ifndef QARMSGPARSER_H
#define QARMSGPARSER_H

#include <string>

#include "QarMsgExport.h"
#include "QarMsgRecords.h"

// What iGetNextTagType gives: TAG_NONE for no tag, a kind's BCMSG_* code for
// its opening tag, and TAG_MSG, TAG_GUID, TAG_NAME and TAG_NDAT for the
// others, as QarMsgKinds.def numbers them.
constexpr int TAG_NONE = -1;
#define QARMSG_MESSAGE_TAG(ID, word, scan) constexpr int TAG_##ID = scan;
#define QARMSG_FIELD_TAG(ID, word, scan) constexpr int TAG_##ID = scan;
#include "QarMsgKinds.def"

// A cursor over a text, driven by assigning its fields directly. m_iPos is a
// byte offset into m_strText from 0 to its length; -1 marks it invalid.
class CTextIterator {
public:
    explicit CTextIterator(const std::string& strText) : m_strText(strText) {}
    virtual ~CTextIterator() = default;

    bool bIsValid() const { return m_iPos != -1; }
    bool bHasTags() const { return !m_strOpenTag.empty() && !m_strCloseTag.empty(); }

    std::string m_strOpenTag;
    std::string m_strCloseTag;
    std::string m_strText;
    int m_iPos = 0;
};

QARMSG61_NO_DLL_INTERFACE_WARNING_BEGIN

class QARMSG61_API CQarMsgParser {
public:
    explicit CQarMsgParser(const std::string& strMsg);
    // Takes the text over: a host that has just received it saves the copy.
    explicit CQarMsgParser(std::string&& strMsg) noexcept;
    CQarMsgParser(const CQarMsgParser& other);
    CQarMsgParser& operator=(const CQarMsgParser& other);
    virtual ~CQarMsgParser();

    // A new broadcast or state record that the caller owns, or null.
    tagBCMSG* lpParseMsg();

protected:
    // Cuts the text between the first opening and the first closing tag.
    bool bGetTaggedSection(CTextIterator& it, std::string& strOut);
    // The code of the next recognised opening tag at or after it.m_iPos.
    int iGetNextTagType(CTextIterator& it);
    // True when pszString begins with pszPattern.
    bool bStringStarts(const char* pszString, const char* pszPattern);

private:
    std::string m_strMsg;
};

QARMSG61_NO_DLL_INTERFACE_WARNING_END

#endif
