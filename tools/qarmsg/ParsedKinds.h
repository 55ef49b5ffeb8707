// The kinds that the library's parser reads, as the list marks them
// (QARMSG_LENIENT): the tool asks the list rather than the parser.
#ifndef QARMSG_TOOL_PARSEDKINDS_H
#define QARMSG_TOOL_PARSEDKINDS_H

#include <cctype>
#include <cstddef>
#include <iterator>
#include <string>

#include <QarMsgKinds.h>
#include <QarMsgRecords.h>

namespace parsedkinds {

inline constexpr int kCodes[] = {
#define QARMSG_LENIENT(ID) BCMSG_##ID,
#include <QarMsgKinds.def>
};

constexpr bool parserReads(int code) {
    for (const int c : kCodes)
        if (c == code)
            return true;
    return false;
}

// Their names as the traces give them, first letters lowered, joined as a
// sentence joins them: "broadcast or state change".
inline std::string names(const char* conjunction) {
    const std::size_t count = std::size(kCodes);
    const std::string last = std::string(count > 2 ? ", " : " ") + conjunction + " ";
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        std::string name = lpFindMsgKind(kCodes[i])->pszName;
        name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
        out += i == 0 ? "" : i + 1 < count ? ", " : last;
        out += name;
    }
    return out;
}

} // namespace parsedkinds

#endif
