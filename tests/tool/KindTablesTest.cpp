// The tables of kinds that the README and the man page hold by hand, against
// the list: each kind of QarMsgKinds.def has its row, in the list's order,
// and each record shown builds, through the tool, into the text shown beside
// it. A failure names the row that is wanted.
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <QarMsgKinds.h>
#include <QarMsgRecords.h>
#include <gtest/gtest.h>

#include "ManText.h"
#include "ToolRunner.h"

namespace {

// each field tag's word by its ID
#define QARMSG_FIELD_TAG(ID, word, scan) constexpr const char* kTag_##ID = word;
#include <QarMsgKinds.def>

struct Field {
    char form; // 't'ext in a pair, 'b'are, 'l'ist
    const char* member;
    const char* tag;
};
struct Kind {
    const char* id;
    int code;
    const char* tag;
    const char* name;
    const char* record;
    std::vector<Field> fields;
};
const std::vector<Kind> kList = {
#define QARMSG_TEXT(FIELD, member, TAG) {'t', #member, kTag_##TAG},
#define QARMSG_BARE(FIELD, member) {'b', #member, ""},
#define QARMSG_LIST(FIELD, member, TAG) {'l', #member, kTag_##TAG},
#define QARMSG_KIND(ID, code, tag, name, Record, fields) {#ID, code, tag, name, #Record, {fields}},
#include <QarMsgKinds.def>
};
const std::vector<int> kParsed = {
#define QARMSG_LENIENT(ID) BCMSG_##ID,
#include <QarMsgKinds.def>
};

std::string readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "cannot read " << path;
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The text that the tool builds from the record, or its error.
std::string built(const std::string& record) {
    const RunResult r = runProgram({QARMSG_TOOL, "build"}, record);
    return r.status == 0 ? r.out : "(qarmsg build failed: " + r.err + ")";
}

std::string tagOf(const std::string& record) {
    std::smatch m;
    return std::regex_search(record, m, std::regex("\"type\":\"([a-z0-9]+)\"")) ? m[1].str() : "";
}

std::vector<std::string> listTags() {
    std::vector<std::string> tags;
    for (const Kind& kind : kList)
        tags.push_back(kind.tag);
    return tags;
}

// The README's row of the message format's table for the kind: a text field
// by its member, a list by two items t0 and t1 and an ellipsis.
std::string formatRow(const Kind& kind) {
    std::string text = std::string("<msg><") + kind.tag + ">";
    for (const Field& f : kind.fields) {
        const std::string open = std::string("<") + f.tag + ">";
        const std::string close = std::string("</") + f.tag + ">";
        text += f.form == 'b'   ? f.member
                : f.form == 't' ? open + f.member + close
                                : open + "t0" + close + open + "t1" + close + "…";
    }
    text += std::string("</") + kind.tag + "></msg>";
    return "| " + std::to_string(kind.code) + " | `BCMSG_" + kind.id + "` | `" + kind.record +
           "` | `" + text + "` |";
}

TEST(KindTables, ReadmeFormatTableHoldsEveryKindOfTheList) {
    std::vector<std::string> rows;
    for (const std::string& line : linesOf(readFile(QARMSG_README)))
        if (std::regex_search(line, std::regex("^\\| [0-9]+ \\| `BCMSG_")))
            rows.push_back(line);
    ASSERT_EQ(rows.size(), kList.size()) << "README.md's table of the message format has a row "
                                            "for each kind of QarMsgKinds.def, in its order";
    for (std::size_t i = 0; i < kList.size(); ++i) {
        std::string want = formatRow(kList[i]);
        // a list kind shown with one item is fine too
        const std::string oneItem =
            std::regex_replace(want, std::regex("(<([a-z]+)>t0</\\2>)<\\2>t1</\\2>"), "$1");
        EXPECT_TRUE(rows[i] == want || rows[i] == oneItem)
            << "README.md's row for " << kList[i].tag << " is\n  " << rows[i] << "\nwanted\n  "
            << want;
    }
}

TEST(KindTables, ReadmeRecordsBuildTheTextsBesideThem) {
    std::vector<std::string> tags;
    const std::regex row("^\\| `(\\{\"type\":[^`]*)` \\| `([^`]*)` \\|$");
    for (const std::string& line : linesOf(readFile(QARMSG_README))) {
        std::smatch m;
        if (!std::regex_match(line, m, row))
            continue;
        tags.push_back(tagOf(m[1]));
        EXPECT_EQ(built(m[1]), m[2].str()) << "README.md: " << line;
    }
    EXPECT_EQ(tags, listTags()) << "README.md's table of records under qarmsg build has a row "
                                   "for each kind of QarMsgKinds.def, in its order";
}

// The man page's entries of kinds under RECORDS: ".BR tag " code: " fields",
// then an example between .EX and .EE, the record and then its text, either
// of them broken across lines.
struct ManEntry {
    std::string head, record, text;
};
std::vector<ManEntry> manEntries() {
    std::vector<ManEntry> entries;
    const std::vector<std::string> lines = linesOf(manText());
    const std::regex head("^\\.BR [a-z0-9]+ \" [0-9]+: \" .*$");
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (!std::regex_match(lines[i], head) || lines[i + 1] != ".EX")
            continue;
        ManEntry e{lines[i], "", ""};
        for (i += 2; i < lines.size() && lines[i] != ".EE"; ++i)
            (lines[i].rfind("<msg>", 0) == 0 || !e.text.empty() ? e.text : e.record) += lines[i];
        entries.push_back(e);
    }
    return entries;
}

TEST(KindTables, ManPageRecordsBuildTheTextsBesideThem) {
    const std::vector<ManEntry> entries = manEntries();
    std::vector<std::string> tags;
    for (const ManEntry& e : entries) {
        tags.push_back(tagOf(e.record));
        EXPECT_EQ(built(e.record), e.text) << "qarmsg.1.in: " << e.head;
    }
    ASSERT_EQ(tags, listTags()) << "qarmsg.1.in has an entry under RECORDS for each kind of "
                                   "QarMsgKinds.def, in its order";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const tagMSGKINDINFO& kind = QARMSG_KIND_INFO[i];
        std::string want =
            std::string(".BR ") + kind.pszTag + " \" " + std::to_string(kind.iCode) + ": \" ";
        for (std::size_t f = 0; f < kind.nFields; ++f)
            want += (f == 0 ? "" : " \", \" ") + std::string(kind.lpFields[f].pszName);
        EXPECT_EQ(entries[i].head, want) << "qarmsg.1.in: the entry of " << kind.pszTag;
    }
}

// Where the man page says which kinds parse reads, it names those the list
// marks QARMSG_LENIENT, by name and tag, and no other kind.
TEST(KindTables, ManPageNamesTheKindsTheParserReads) {
    const std::string man = manText();
    const std::size_t at = man.find(".BR parse ");
    ASSERT_NE(at, std::string::npos);
    const std::string entry = man.substr(at, man.find(".TP", at) - at);
    for (const Kind& kind : kList) {
        bool parsed = false;
        for (const int code : kParsed)
            parsed = parsed || code == kind.code;
        const bool named = entry.find(kind.name) != std::string::npos &&
                           entry.find(std::string("( ") + kind.tag + " )") != std::string::npos;
        EXPECT_EQ(named, parsed) << "qarmsg.1.in's parse names " << kind.name << " (" << kind.tag
                                 << ") exactly when QarMsgKinds.def marks it "
                                 << "QARMSG_LENIENT:\n"
                                 << entry;
    }
}

} // namespace
