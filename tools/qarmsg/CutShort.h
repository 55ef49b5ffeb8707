// The payloads of a record that hold a closing tag of a section around them
// (their field's, their kind's or the message's), where a reading of the
// text may end the section early.
// Its words (section, cut) are those of the glossary in docs/design.md.
#ifndef QARMSG_TOOL_CUTSHORT_H
#define QARMSG_TOOL_CUTSHORT_H

#include <string>
#include <vector>

#include <QarMsgRecords.h>

// One phrase for each such payload, naming it and the tag: "\"data\" holds
// </ndat>"; none when no payload holds one.
std::vector<std::string> closingTagPayloads(const tagBCMSG& record);

#endif
