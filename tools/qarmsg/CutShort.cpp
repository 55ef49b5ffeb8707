/*
 * Finds the payloads whose own text could be taken for the end of a section around them. The
 * record's type code picks one kind, whose visit passes each field to the checkField overload for
 * its type, a string or a list; both end in check, which adds at most one line per payload.
 */
#include "CutShort.h"

#include <QarMsgKinds.h>

#include "RecordFields.h"

namespace {

std::string closeOf(const char* word) {
    return std::string("</") + word + ">";
}

// the first closing tag of a section around the payload that it holds, in
// the order the library's table gives them: the field's, the kind's, the
// message's
void check(const tagMSGKINDINFO& kind, const tagMSGFIELDINFO& field, const std::string& label,
           const std::string& payload, std::vector<std::string>& lines) {
    std::vector<std::string> closers;
    // A field without a tag has only the kind's and the message's sections around it.
    if (field.pszTag != nullptr)
        closers.push_back(closeOf(field.pszTag));
    closers.push_back(closeOf(kind.pszTag));
    closers.push_back(closeOf(QARMSG_MESSAGE_TAG_INFO.pszWord));
    for (const std::string& close : closers) {
        if (payload.find(close) != std::string::npos) {
            lines.push_back(label + " holds " + close);
            // The innermost tag found wins, so a payload that holds several still gives one line.
            return;
        }
    }
}

void checkField(const tagMSGKINDINFO& kind, const tagMSGFIELDINFO& field,
                const std::string& payload, std::vector<std::string>& lines) {
    check(kind, field, std::string("\"") + field.pszName + "\"", payload, lines);
}

void checkField(const tagMSGKINDINFO& kind, const tagMSGFIELDINFO& field,
                const std::vector<std::string>& items, std::vector<std::string>& lines) {
    const std::string label = std::string("\"") + field.pszName + "\"";
    for (std::size_t i = 0; i < items.size(); ++i)
        check(kind, field, label + "[" + std::to_string(i) + "]", items[i], lines);
}

} // namespace

std::vector<std::string> closingTagPayloads(const tagBCMSG& record) {
    std::vector<std::string> lines;
    recordfields::forEachKind([&](auto kind) {
        using K = decltype(kind);
        const auto* r = dynamic_cast<const typename K::Record*>(&record);
        // The cast guards the member access: a record whose class does not fit its code yields no
        // lines.
        if (K::info().iCode != record.iMsgType || r == nullptr)
            return;
        K::visit(*r, [&](const tagMSGFIELDINFO& field, const auto& member) {
            checkField(K::info(), field, member, lines);
        });
    });
    return lines;
}
