// What a receiver's parse would make of a record's payloads: it ends each
// section at the first occurrence of the section's closing tag, also inside a
// payload, and so reads such a payload cut short.
// Its words (section, cut) are those of the glossary in docs/design.md.
#ifndef QARMSG_TOOL_CUTSHORT_H
#define QARMSG_TOOL_CUTSHORT_H

#include <string>
#include <vector>

#include <QarMsgRecords.h>

// One line for each payload that holds a closing tag of a section around
// it (its field's, its kind's or the message's), naming both; none when
// every payload comes through whole.
std::vector<std::string> cutShortPayloads(const tagBCMSG& record);

#endif
