// QarMsgNextMessage: the cut of a stream into messages.
#include "QarMsgStream.h"

#include <string_view>

#include "KindTable.h"
#include "TagSearch.h"

bool QarMsgNextMessage(const char* pData, std::size_t nSize, std::size_t& nLength) {
    constexpr std::string_view close = kinds::view(kinds::Message::close);
    nLength = 0;
    if (nSize < close.size())
        return false;
    const std::size_t at = tagsearch::findTag(std::string_view(pData, nSize), close);
    if (at == tagsearch::npos)
        return false;
    nLength = at + close.size();
    return true;
}
