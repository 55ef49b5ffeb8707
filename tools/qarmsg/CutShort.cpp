#include "CutShort.h"

#include <tuple>
#include <type_traits>

#include <QarMsgKinds.h>

namespace {

std::string closeOf(const char* word) {
    return std::string("</") + word + ">";
}

template <class Kind, class Field>
void check(const Kind& kind, const Field& field, const std::string& label,
           const std::string& payload, std::vector<std::string>& lines) {
    std::vector<std::string> closers;
    if (field.lpTag != nullptr)
        closers.push_back(closeOf(field.lpTag->pszWord));
    closers.push_back(closeOf(kind.pszTag));
    closers.push_back(closeOf(MSGTAG_MSG.pszWord));
    for (const std::string& close : closers) {
        if (payload.find(close) != std::string::npos) {
            lines.push_back(label + " holds " + close +
                            ", where a receiver's parse ends the section: it reads the payload "
                            "cut short");
            return;
        }
    }
}

} // namespace

std::vector<std::string> cutShortPayloads(const tagBCMSG& record) {
    std::vector<std::string> lines;
    std::apply(
        [&](const auto&... kind) {
            const auto one = [&](const auto& k) {
                using R = typename std::decay_t<decltype(k)>::RecordType;
                const auto* r = dynamic_cast<const R*>(&record);
                if (k.iCode != record.iMsgType || r == nullptr)
                    return;
                std::apply(
                    [&](const auto&... field) {
                        const auto each = [&](const auto& f) {
                            const std::string label = std::string("\"") + f.pszName + "\"";
                            if constexpr (std::decay_t<decltype(f)>::bIsList) {
                                const auto& items = r->*f.pMember;
                                for (std::size_t i = 0; i < items.size(); ++i)
                                    check(k, f, label + "[" + std::to_string(i) + "]", items[i],
                                          lines);
                            } else {
                                check(k, f, label, r->*f.pMember, lines);
                            }
                        };
                        (each(field), ...);
                    },
                    k.fields);
            };
            (one(kind), ...);
        },
        QARMSG_KINDS);
    return lines;
}
