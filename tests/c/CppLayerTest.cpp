// The C++ layer of qarmsg61c.hpp, linked to libqarmsg61c alone: every kind
// there and back through its owners, failures with their codes and traces,
// bytes whole through views, the cut of a stream, and sinks made of callables
// that the library destroys when it is done with them.
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "qarmsg61c.hpp"

namespace {

using namespace std::string_view_literals;
using qarmsg61::Field;
using qarmsg61::Record;
using qarmsg61::Text;

// An owner frees its handle, so a copy would leave two owners freeing the same one; a move leaves
// one. Nothrow moves let std::vector keep its elements intact if growing fails.
static_assert(!std::is_copy_constructible_v<Record> && !std::is_copy_assignable_v<Record>);
static_assert(std::is_nothrow_move_constructible_v<Record> &&
              std::is_nothrow_move_assignable_v<Record>);
static_assert(!std::is_copy_constructible_v<Text> && !std::is_copy_assignable_v<Text>);
static_assert(std::is_nothrow_move_constructible_v<Text> &&
              std::is_nothrow_move_assignable_v<Text>);

// Every kind, with the payloads fill() gives it and its text.
struct KindCase {
    int code;
    std::string_view tag;
    std::string_view name;
    // Order matters: filled numbers the values by position in this list, and the text is written
    // to match.
    std::vector<Field> fields;
    std::string_view text;
};

// Built on the first call and kept, so references into it stay valid. The views point at string
// literals, which live as long as the program.
const std::vector<KindCase>& kinds() {
    static const std::vector<KindCase> all = {
        {100, "bcst", "Broadcast", {Field::data}, "<msg><bcst><ndat>v0</ndat></bcst></msg>"},
        {101,
         "addt",
         "Add Targets",
         {Field::targets},
         "<msg><addt><name>v0</name><name>w0</name></addt></msg>"},
        {102,
         "delt",
         "Del Targets",
         {Field::targets},
         "<msg><delt><name>v0</name><name>w0</name></delt></msg>"},
        {103,
         "atch",
         "Attach",
         {Field::guid, Field::name},
         "<msg><atch><guid>v0</guid><name>v1</name></atch></msg>"},
        {104, "ntfy", "Notify", {Field::data}, "<msg><ntfy><ndat>v0</ndat></ntfy></msg>"},
        {105, "lnfy", "Local Notify", {Field::data}, "<msg><lnfy><ndat>v0</ndat></lnfy></msg>"},
        {106, "anfy", "Notify All", {Field::data}, "<msg><anfy><ndat>v0</ndat></anfy></msg>"},
        {107, "alnt", "Local Notify All", {Field::data}, "<msg><alnt><ndat>v0</ndat></alnt></msg>"},
        {200, "stat", "State change", {Field::state}, "<msg><stat>v0</stat></msg>"},
        {201, "sels", "Select Server", {Field::server}, "<msg><sels>v0</sels></msg>"},
        {202, "setr", "Set Repos", {Field::guid}, "<msg><setr><guid>v0</guid></setr></msg>"},
    };
    return all;
}

// field i holds "v<i>"; a list holds "v0" and "w0"
Record filled(const KindCase& k) {
    // k.code has to be a valid kind, as value() is taken without a look at the result. For code
    // 103 the loop then gives guid v0 and name v1.
    Record rec = qarmsg61::Record::make(k.code).value();
    for (std::size_t i = 0; i < k.fields.size(); ++i) {
        const std::string value = "v" + std::to_string(i);
        // targets is a list: it grows by append, and set on it is refused with QARMSG_EINVAL.
        if (k.fields[i] == Field::targets) {
            EXPECT_TRUE(rec.append(k.fields[i], "v0"));
            EXPECT_TRUE(rec.append(k.fields[i], "w0"));
        } else {
            EXPECT_TRUE(rec.set(k.fields[i], value));
        }
    }
    return rec;
}

// the fields as a list of items, field by field
std::vector<std::vector<std::string>> fieldsOf(const Record& rec, const KindCase& k) {
    // Items are copied into strings, so the result does not depend on the record staying alive.
    // Code 101 as filled above comes out as one entry of two items, v0 and w0.
    std::vector<std::vector<std::string>> all;
    for (Field f : k.fields) {
        std::vector<std::string> items;
        for (std::size_t i = 0; i < rec.count(f); ++i)
            items.emplace_back(rec.get(f, i).value());
        all.push_back(items);
    }
    return all;
}

TEST(CppLayer, KindsAndFieldsAsTheTableHasThem) {
    EXPECT_EQ(qarmsg61::abi_version(), unsigned{QARMSG_ABI_VERSION});
    EXPECT_EQ(qarmsg61::version(), QARMSG61_VERSION_STRING);
    ASSERT_EQ(qarmsg61::kind_count(), kinds().size());
    for (std::size_t i = 0; i < kinds().size(); ++i) {
        const KindCase& k = kinds()[i];
        const auto kind = qarmsg61::kind_at(i);
        ASSERT_TRUE(kind);
        EXPECT_EQ(kind->code, k.code);
        EXPECT_EQ(kind->tag, k.tag);
        EXPECT_EQ(kind->name, k.name);
        EXPECT_EQ(qarmsg61::find_kind(k.code)->tag, k.tag);
        ASSERT_EQ(qarmsg61::kind_field_count(k.code), k.fields.size());
        for (std::size_t f = 0; f < k.fields.size(); ++f)
            EXPECT_EQ(*qarmsg61::kind_field(k.code, f), k.fields[f]);
        EXPECT_EQ(qarmsg61::kind_field(k.code, k.fields.size()).code(), QARMSG_EINVAL);
    }
    // A failed result can still be looked into: it holds an empty value, here a kind with code 0.
    const auto none = qarmsg61::kind_at(kinds().size());
    EXPECT_EQ(none.code(), QARMSG_EINVAL);
    EXPECT_EQ(none->code, 0);
    EXPECT_EQ(qarmsg61::find_kind(99).code(), QARMSG_EINVAL);
    EXPECT_EQ(qarmsg61::kind_field_count(99), 0u);

    // none and the number 7 are expected to give an empty name, not a failure.
    const std::pair<Field, std::string_view> names[] = {
        {Field::data, "data"}, {Field::targets, "targets"}, {Field::guid, "guid"},
        {Field::name, "name"}, {Field::state, "state"},     {Field::server, "server"},
        {Field::none, ""},     {static_cast<Field>(7), ""},
    };
    for (const auto& [field, name] : names)
        EXPECT_EQ(qarmsg61::field_name(field), name);
}

TEST(CppLayer, EveryKindThereAndBack) {
    for (const KindCase& k : kinds()) {
        SCOPED_TRACE(k.tag);
        const Record rec = filled(k);
        EXPECT_EQ(rec.code(), k.code);
        const auto text = qarmsg61::build(rec);
        ASSERT_TRUE(text);
        EXPECT_EQ(text->view(), k.text);
        // The terminator lies one past the counted bytes, so data() also serves as a C string.
        EXPECT_EQ(text->data()[text->size()], '\0');
        // A successful build leaves its trace in last_trace, while the result itself carries none.
        // This has to be checked before the next call, since read writes a trace of its own.
        EXPECT_EQ(qarmsg61::last_trace(),
                  "MsgBuilder - Building " + std::string(k.name) + " message\n");
        EXPECT_TRUE(text.trace().empty());

        const auto back = qarmsg61::read(*text);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->code(), k.code);
        EXPECT_EQ(fieldsOf(*back, k), fieldsOf(rec, k));

        // the parser reads broadcasts and state changes alone
        const auto parsed = qarmsg61::parse(*text);
        // The other kinds are well formed and read has just taken them, yet parse refuses them
        // with a trace and hands back an empty record.
        if (k.code == 100 || k.code == 200) {
            ASSERT_TRUE(parsed);
            EXPECT_EQ(fieldsOf(*parsed, k), fieldsOf(rec, k));
        } else {
            EXPECT_EQ(parsed.code(), QARMSG_REFUSED);
            EXPECT_FALSE(*parsed);
            EXPECT_EQ(parsed.trace(), "*** ERROR *** lpParseMsg - Unknown message\n");
        }
    }
}

TEST(CppLayer, RefusalsCarryTheirTrace) {
    struct Case {
        bool strict;
        std::string_view text;
        std::string_view trace;
    };
    // strict sends the text to read, otherwise it goes to parse. The row with the NUL needs its sv
    // suffix: a view made from a plain literal stops at the first NUL and would drop the bytes
    // after it.
    const Case cases[] = {
        {true, "<msg>", "lpReadMsg - Not a message: it does not end with </msg>\n"},
        {true, "", "lpReadMsg - Not a message: it does not begin with <msg>\n"},
        {false, "junk",
         "iGetNextTagType - ERROR no valid tag type found in...\njunk\n\n"
         "lpParseMsg - Not a vald message\n"},
        {false, "",
         "iGetNextTagType - ERROR no valid tag type found in...\n\n\n"
         "lpParseMsg - Not a vald message\n"},
        // the parse reads up to the NUL
        {false, "<msg><stat>a\0b</stat></msg>"sv,
         "bGetTaggedSection - Unable to find closing character - </msg>\n"
         "lpParseMsg - No MSG text\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = c.strict ? qarmsg61::read(c.text) : qarmsg61::parse(c.text);
        EXPECT_FALSE(got);
        EXPECT_EQ(got.code(), QARMSG_REFUSED);
        // Dereferencing a refused result is allowed here and gives an empty Record.
        EXPECT_FALSE(*got);
        EXPECT_EQ(got.trace(), c.trace);
        EXPECT_EQ(qarmsg61::last_trace(), c.trace);
    }

    // With keeping off, the read is still refused but its result has no trace. Keeping goes back
    // on before that result is checked, so later tests find last_trace working; unkept stays
    // without a trace even then.
    EXPECT_TRUE(qarmsg61::keep_last_trace(false));
    const auto unkept = qarmsg61::read("<msg>");
    EXPECT_TRUE(qarmsg61::keep_last_trace(true));
    EXPECT_EQ(qarmsg61::result_text(unkept.code()), "refused");
    EXPECT_EQ(unkept.code(), QARMSG_REFUSED);
    EXPECT_EQ(unkept.trace(), "");
}

// An invalid call never started: no trace of its own, whatever the last one.
TEST(CppLayer, InvalidCallsCarryNoTrace) {
    // Leaves a trace behind on purpose: with last_trace non-empty, a failure below that picked it
    // up would show.
    ASSERT_FALSE(qarmsg61::read("<msg>"));
    ASSERT_FALSE(qarmsg61::last_trace().empty());

    const auto noKind = Record::make(99);
    EXPECT_EQ(noKind.code(), QARMSG_EINVAL);
    EXPECT_FALSE(*noKind);
    Record broadcast = Record::make(100).value();
    Record targets = Record::make(101).value();
    const Record none;
    // Result without a value type takes in results of different types and keeps code and trace, so
    // one loop checks them all. The causes in turn: an unknown code, a field the kind lacks,
    // append to a single value, set on a list, a record without a handle, an index past the one
    // value, an index into an empty list, then reading and building an empty record.
    const qarmsg61::Result<> failures[] = {
        noKind,
        broadcast.set(Field::guid, "x"),
        broadcast.append(Field::data, "x"),
        targets.set(Field::targets, "x"),
        Record().set(Field::data, "x"),
        broadcast.get(Field::data, 1),
        targets.get(Field::targets, 0),
        none.get(Field::data),
        qarmsg61::build(none),
    };
    for (const auto& failure : failures) {
        EXPECT_EQ(failure.code(), QARMSG_EINVAL);
        EXPECT_EQ(failure.trace(), "");
    }
    // The failed results hold empty values: a view with null data and a text of size 0. count
    // gives 0 both for a list with no items and for a field the kind does not have.
    EXPECT_EQ(broadcast.get(Field::data, 1)->data(), nullptr);
    EXPECT_EQ(qarmsg61::build(none)->size(), 0u);
    EXPECT_EQ(none.code(), 0);
    EXPECT_EQ(none.count(Field::data), 0u);
    EXPECT_EQ(targets.count(Field::targets), 0u);
    EXPECT_EQ(broadcast.count(Field::guid), 0u);
}

TEST(CppLayer, OwnersMoveTheirHandles) {
    Record first = Record::make(200).value();
    // Kept for comparison alone; the Record still owns it. The same pointer after each move shows
    // that the handle travels and no new record is made.
    qarmsg_record* const handle = first.handle();
    Record second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.handle(), handle);
    first = std::move(second);
    EXPECT_EQ(first.handle(), handle);
    first = Record::make(100).value(); // the state record is freed
    EXPECT_EQ(first.code(), 100);

    // released, the record is the caller's, and another owner may take it
    Record adopted(first.release());
    EXPECT_FALSE(first);
    EXPECT_EQ(adopted.code(), 100);
    adopted.reset();
    EXPECT_FALSE(adopted);

    // A new record of code 200 builds with an empty state. The record is a temporary that ends
    // with this statement while the text is used further on, so the text must not depend on it.
    Text text = qarmsg61::build(Record::make(200).value()).value();
    EXPECT_EQ(text.view(), "<msg><stat></stat></msg>");
    Text moved(std::move(text));
    EXPECT_TRUE(text.empty());
    // A moved-from text still gives a readable empty C string, not a null pointer. The sv suffix
    // makes this compare content and not addresses.
    EXPECT_EQ(text.data(), ""sv);
    text = std::move(moved);
    EXPECT_EQ(text.view(), "<msg><stat></stat></msg>");
    EXPECT_TRUE(moved.empty());
}

TEST(CppLayer, ViewsCarryEveryByte) {
    // Nothing, a NUL between letters, a byte outside ASCII before what looks like a tag, and a
    // lone NUL, whose length is given because a view made from the pointer alone would be empty.
    // The hex escape ends at the angle bracket; a hex digit placed there would become part of it.
    const std::string_view payloads[] = {"", "a\0b"sv, "\xff<ndat>", std::string_view("\0", 1)};
    for (std::string_view payload : payloads) {
        // Code 103 has two fields, so each payload is tried both before another field and before
        // the end of the section.
        Record rec = Record::make(103).value();
        ASSERT_TRUE(rec.set(Field::guid, payload));
        ASSERT_TRUE(rec.set(Field::name, payload));
        const Text text = qarmsg61::build(rec).value();
        const Record back = qarmsg61::read(text).value();
        EXPECT_EQ(*back.get(Field::guid), payload);
        EXPECT_EQ(*back.get(Field::name), payload);
    }
}

TEST(CppLayer, NextMessageCutsAStream) {
    std::string_view stream = "\n<msg><stat>a</stat></msg>x<msg><stat>b</stat></msg><msg><st";
    std::vector<std::string_view> messages;
    // next_message returns everything up to and including the next closing msg tag, stray bytes
    // too: 26 bytes on each of the two rounds. The loop has to drop them from the stream itself,
    // or it would find the same message again and never end. The views collected stay valid
    // because remove_prefix moves the view and leaves the characters alone.
    for (std::string_view m = qarmsg61::next_message(stream); !m.empty();
         m = qarmsg61::next_message(stream)) {
        messages.push_back(m);
        stream.remove_prefix(m.size());
    }
    const std::vector<std::string_view> want = {"\n<msg><stat>a</stat></msg>",
                                                "x<msg><stat>b</stat></msg>"};
    EXPECT_EQ(messages, want);
    EXPECT_EQ(stream, "<msg><st");
    EXPECT_TRUE(qarmsg61::next_message({}).empty());
    EXPECT_TRUE(qarmsg61::next_message("</msg").empty());
}

TEST(CppLayer, AStreamGivesEachMessageAsItArrives) {
    auto opened = qarmsg61::Stream::open(qarmsg61::Stream::Mode::read, 64);
    ASSERT_TRUE(opened);
    qarmsg61::Stream stream = std::move(*opened);
    // The closing tag is split between this chunk and the next, so the first call of next asks for
    // more with QARMSG_INCOMPLETE and loses nothing.
    EXPECT_TRUE(stream.feed("\n<msg><stat>a</stat></m"));
    EXPECT_EQ(stream.next().code(), QARMSG_INCOMPLETE);
    EXPECT_TRUE(stream.feed("sg><msg>x</msg>"));
    auto first = stream.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->get(qarmsg61::Field::state).value(), "a");
    // Messages are numbered from 1 but offsets start at 0: the newline is byte 0, so the message
    // begins at 1. Unlike next_message, the stream does not count the stray byte as part of it.
    EXPECT_EQ(stream.position().number, 1u);
    EXPECT_EQ(stream.position().offset, 1u);
    // A refused message is used up and counted like a good one, so the stream can go on behind it.
    const auto refused = stream.next();
    EXPECT_EQ(refused.code(), QARMSG_REFUSED);
    EXPECT_EQ(refused.trace(), "*** ERROR *** lpReadMsg - Unknown message\n");
    EXPECT_EQ(stream.position().number, 2u);
    // The hundred x's go beyond the 64 given to open, so the answer is QARMSG_TOOLONG without
    // waiting for the closing tag. The message is still unfinished, which is why end reports
    // QARMSG_INCOMPLETE.
    EXPECT_TRUE(stream.feed("<msg><stat>" + std::string(100, 'x')));
    EXPECT_EQ(stream.next().code(), QARMSG_TOOLONG);
    EXPECT_EQ(stream.end().code(), QARMSG_INCOMPLETE);
    // The move takes the unfinished message along and leaves the old owner unusable. Once the
    // closing tags arrive, the rest of the long message is passed over, and the line end behind it
    // does not count as a new message, so end succeeds after its earlier failure.
    qarmsg61::Stream moved = std::move(stream);
    EXPECT_EQ(stream.feed("a").code(), QARMSG_EINVAL);
    EXPECT_TRUE(moved.feed("</stat></msg>\r\n"));
    EXPECT_EQ(moved.next().code(), QARMSG_INCOMPLETE);
    EXPECT_TRUE(moved.end());
}

// What a sink saw. The callables share it: the library's copy is gone when
// the test's is the only owner left.
struct Seen {
    std::vector<std::string> traces;
    std::vector<std::string> dumps;
};

// a parse of one trace
constexpr std::string_view kState = "<msg><stat>x</stat></msg>";
// Serves for the dumps as well, since the dump sink is expected to get the same text for this
// parse.
const std::vector<std::string> kStateTrace = {"lpParseMsg - State message\n"};

TEST(CppLayer, SinksAreCallablesThatTheLibraryDestroys) {
    // use_count tells who holds a Seen: 1 for the test alone, 2 while the library keeps a callable
    // that captured it by value.
    auto first = std::make_shared<Seen>();
    auto second = std::make_shared<Seen>();
    ASSERT_TRUE(qarmsg61::set_trace_sink(
        [first](std::string_view text) { first->traces.emplace_back(text); }));
    EXPECT_EQ(first.use_count(), 2);
    EXPECT_TRUE(qarmsg61::parse(kState));

    // Setting a second sink replaces the first, whose callable has to be destroyed by the time
    // this call returns.
    ASSERT_TRUE(qarmsg61::set_trace_sink(
        [second](std::string_view text) { second->traces.emplace_back(text); }));
    EXPECT_EQ(first.use_count(), 1);
    EXPECT_FALSE(qarmsg61::read("<msg>"));
    ASSERT_TRUE(qarmsg61::remove_trace_sink());
    EXPECT_EQ(second.use_count(), 1);
    // Runs with no sink in place: if it still reached one, second would end up with two traces.
    EXPECT_FALSE(qarmsg61::read("<msg>"));
    EXPECT_EQ(first->traces, kStateTrace);
    EXPECT_EQ(second->traces,
              std::vector<std::string>{"lpReadMsg - Not a message: it does not end with </msg>\n"});

    // A dump sink is given a file and a line besides the text. It captures first again, so the
    // count has to fall back to 1 once this sink is removed.
    ASSERT_TRUE(
        qarmsg61::set_dump_sink([first](std::string_view file, int line, std::string_view text) {
            EXPECT_FALSE(file.empty());
            EXPECT_GT(line, 0);
            first->dumps.emplace_back(text);
        }));
    // Dumping has a switch of its own beside the sink: the parse with it on gives one dump, and
    // the parse after it is off adds none.
    qarmsg61::set_dumping(true);
    EXPECT_TRUE(qarmsg61::parse(kState));
    qarmsg61::set_dumping(false);
    EXPECT_TRUE(qarmsg61::parse(kState));
    ASSERT_TRUE(qarmsg61::remove_dump_sink());
    EXPECT_EQ(first.use_count(), 1);
    EXPECT_EQ(first->dumps, kStateTrace);
}

} // namespace
