// Allocation failures during a parse: std::bad_alloc reaches the caller and
// nothing the parse created is kept. Every allocation of the program goes
// through the operator new below, which fails the n-th one while armed; under
// the leak checker a record or text left behind fails the run.
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include <QarMsgBuilder.h>
#include <QarMsgParser.h>

namespace {

// allocations left before the one that fails; negative: disarmed
std::atomic<long> g_allocsLeft{-1};

void* allocate(std::size_t n) {
    if (g_allocsLeft.load() >= 0 && g_allocsLeft.fetch_sub(1) == 0) {
        g_allocsLeft.store(-1);
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t n) {
    return allocate(n);
}
void* operator new[](std::size_t n) {
    return allocate(n);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

class ScanParser : public CQarMsgParser {
public:
    ScanParser() : CQarMsgParser(std::string()) {}
    using CQarMsgParser::bGetTaggedSection;
};

// a payload too long for any string's own buffer, so copying it allocates
const std::string kLong(200, 'p');

std::string build(tagBCMSG& record) {
    std::string text;
    EXPECT_TRUE(CQarMsgBuilder(&record).bBuildMessage(text));
    return text;
}

// Fails each allocation of one parse in turn, until a parse runs through; the
// parse that runs through must give what an undisturbed one gives.
void failEachAllocation(const std::string& text, bool expectRecord) {
    const CQarMsgParser parser(text);
    int failures = 0;
    for (long n = 0;; ++n) {
        CQarMsgParser p(parser);
        g_allocsLeft.store(n);
        try {
            std::unique_ptr<tagBCMSG> record(p.lpParseMsg());
            const bool stillArmed = g_allocsLeft.exchange(-1) >= 0;
            ASSERT_TRUE(stillArmed);
            EXPECT_EQ(record != nullptr, expectRecord);
            break;
        } catch (const std::bad_alloc&) {
            g_allocsLeft.store(-1);
            ++failures;
        }
        ASSERT_LT(n, 100);
    }
    if (expectRecord) {
        EXPECT_GT(failures, 0);
    }
}

TEST(ParseAllocFail, BroadcastRecordAndDataReleased) {
    tagBROADCASTMSG b;
    b.iMsgType = BCMSG_BROADCAST;
    b.strData = kLong;
    failEachAllocation(build(b), true);
}

TEST(ParseAllocFail, StateRecordAndTextReleased) {
    tagSTATEMSG s;
    s.iMsgType = BCMSG_STATE;
    s.strState = kLong;
    failEachAllocation(build(s), true);
}

TEST(ParseAllocFail, RefusedParsesReleaseTheirRecord) {
    failEachAllocation("<msg><bcst><ndat>" + kLong + "</bcst></msg>", false);
    failEachAllocation("<msg><stat>" + kLong + "</msg>", false);
}

// the position is already past the closing tag; strOut keeps what it held
TEST(ParseAllocFail, SectionCopyLeavesTheOutputAlone) {
    ScanParser parser;
    CTextIterator it("<ndat>" + kLong + "</ndat>");
    it.m_strOpenTag = "<ndat>";
    it.m_strCloseTag = "</ndat>";
    std::string out = "held before";
    g_allocsLeft.store(0);
    EXPECT_THROW(parser.bGetTaggedSection(it, out), std::bad_alloc);
    g_allocsLeft.store(-1);
    EXPECT_EQ(out, "held before");
    EXPECT_EQ(it.m_iPos, static_cast<int>(6 + kLong.size() + 7));
}

} // namespace
