// The plain descriptors that hosts walk, held to the format as the tests
// state it themselves, and the kind cases held to cover every kind.
#include <set>
#include <string>
#include <vector>

#include <QarMsgKinds.h>
#include <QarMsgParser.h>
#include <gtest/gtest.h>

#include "KindCases.h"

namespace {

// The std::string members make the comparisons below go by content; two char pointers would be
// compared by address.
struct Field {
    int id;
    std::string name;
    std::string tag; // "" for a text alone in its section
    bool list;
};

struct Kind {
    int code;
    std::string tag;
    std::string name;
    std::vector<Field> fields;
};

// These must stay above kKinds, which copies them while it is being initialised: within one source
// file such objects are set up in the order of their definitions.
const Field kData{MSGFIELD_DATA, "data", "ndat", false};
const Field kTargets{MSGFIELD_TARGETS, "targets", "name", true};
const Field kGuid{MSGFIELD_GUID, "guid", "guid", false};

// Row k is held against QARMSG_KIND_INFO[k], so the order of the rows counts, and so does that of
// the fields within a row.
const std::vector<Kind> kKinds = {
    {100, "bcst", "Broadcast", {kData}},
    {101, "addt", "Add Targets", {kTargets}},
    {102, "delt", "Del Targets", {kTargets}},
    {103, "atch", "Attach", {kGuid, {MSGFIELD_NAME, "name", "name", false}}},
    {104, "ntfy", "Notify", {kData}},
    {105, "lnfy", "Local Notify", {kData}},
    {106, "anfy", "Notify All", {kData}},
    {107, "alnt", "Local Notify All", {kData}},
    {200, "stat", "State change", {{MSGFIELD_STATE, "state", "", false}}},
    {201, "sels", "Select Server", {{MSGFIELD_SERVER, "server", "", false}}},
    {202, "setr", "Set Repos", {kGuid}},
};

} // namespace

TEST(KindInfo, DescribesEveryKindInCodeOrder) {
    // Ends the test on a different count, since the loop uses k to index both tables.
    ASSERT_EQ(QARMSG_KIND_COUNT, kKinds.size());
    for (std::size_t k = 0; k < kKinds.size(); ++k) {
        const Kind& want = kKinds[k];
        const tagMSGKINDINFO& got = QARMSG_KIND_INFO[k];
        SCOPED_TRACE(want.name);
        EXPECT_EQ(got.iCode, want.code);
        EXPECT_EQ(got.pszTag, want.tag);
        EXPECT_EQ(got.pszName, want.name);
        // Compares addresses: the lookup has to return the table's own entry, not an equal copy.
        EXPECT_EQ(lpFindMsgKind(want.code), &got);
        ASSERT_EQ(got.nFields, want.fields.size());
        for (std::size_t f = 0; f < got.nFields; ++f) {
            const tagMSGFIELDINFO& field = got.lpFields[f];
            EXPECT_EQ(field.iField, want.fields[f].id);
            EXPECT_EQ(field.pszName, want.fields[f].name);
            // A null tag marks a text alone in its section. It becomes an empty string first,
            // because a null pointer must not be compared with a std::string.
            EXPECT_EQ(field.pszTag == nullptr ? "" : field.pszTag, want.fields[f].tag);
            EXPECT_EQ(field.bIsList, want.fields[f].list);
            EXPECT_EQ(pszMsgFieldName(field.iField), want.fields[f].name);
        }
    }
    for (const int code : {0, 99, 108, 199, 203, -1})
        EXPECT_EQ(lpFindMsgKind(code), nullptr) << code;
    EXPECT_EQ(pszMsgFieldName(MSGFIELD_NONE), nullptr);
    EXPECT_EQ(pszMsgFieldName(MSGFIELD_END), nullptr);
}

TEST(KindInfo, NamesTheTagsAndTheirScanCodes) {
    EXPECT_STREQ(QARMSG_MESSAGE_TAG_INFO.pszWord, "msg");
    EXPECT_EQ(QARMSG_MESSAGE_TAG_INFO.iScanCode, TAG_MSG);
    ASSERT_EQ(std::size(QARMSG_FIELD_TAG_INFO), 3u);
    const std::pair<std::string, int> want[] = {{"guid", 400}, {"name", 401}, {"ndat", 402}};
    for (std::size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(QARMSG_FIELD_TAG_INFO[i].pszWord, want[i].first);
        EXPECT_EQ(QARMSG_FIELD_TAG_INFO[i].iScanCode, want[i].second);
    }
    // The table entries above are checked against plain numbers, so the constants are pinned to
    // the same numbers here.
    EXPECT_EQ(TAG_MSG, 0);
    EXPECT_EQ(TAG_GUID, 400);
    EXPECT_EQ(TAG_NAME, 401);
    EXPECT_EQ(TAG_NDAT, 402);
}

// a kind added to the list without a case of its own fails here
TEST(KindInfo, EveryKindHasItsCase) {
    // The sets are equal only if neither side has a code the other lacks, so a case without a kind
    // fails as well. The code is read from the record that was made, not from the case's name.
    std::set<int> described;
    for (const tagMSGKINDINFO& kind : QARMSG_KIND_INFO)
        described.insert(kind.iCode);
    std::set<int> cased;
    for (const kindcases::KindCase& c : kindcases::kindCases())
        cased.insert(c.record()->iMsgType);
    EXPECT_EQ(cased, described);
}
