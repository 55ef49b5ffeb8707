// A record of any kind, derived from the input, built, parsed and read again.
// A broadcast or state whose payload holds none of its closing tags and no
// NUL byte parses back as it was; every other kind, and every record the
// builder refuses, parses to null. The reader gives back every record the
// builder writes, of all eleven kinds, but where a field that another field
// follows holds its own closing tag; and what it reads builds into the very
// text it read.
//
// Input: a byte choosing the type code, a byte choosing the record's class
// (mostly the one its code asks for), then the payload: the rest of the input
// for a one-text kind, counted texts for attach and the targets kinds.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include <QarMsgBuilder.h>
#include <QarMsgParser.h>
#include <QarMsgReader.h>
#include <zkdg61.h>

#include "FuzzSupport.h"
#include "Model.h"
#include "SameRecord.h"

namespace {

constexpr int kCodes[] = {BCMSG_BROADCAST,
                          BCMSG_ADDTARGETS,
                          BCMSG_DELTARGETS,
                          BCMSG_ATTACH,
                          BCMSG_NOTIFY,
                          BCMSG_LOCALNOTIFY,
                          BCMSG_NOTIFYALL,
                          BCMSG_LOCALNOTIFYALL,
                          BCMSG_STATE,
                          BCMSG_SELECTSERVER,
                          BCMSG_SETREPOS,
                          0,
                          -1,
                          99,
                          108,
                          203};

enum class Kind { Broadcast, Targets, Attach, Notify, State, SelectServer, SetRepos, Base, Null };
constexpr int kKindCount = 9;

Kind kindFor(int code) {
    switch (code) {
    case BCMSG_BROADCAST:
        return Kind::Broadcast;
    case BCMSG_ADDTARGETS:
    case BCMSG_DELTARGETS:
        return Kind::Targets;
    case BCMSG_ATTACH:
        return Kind::Attach;
    case BCMSG_NOTIFY:
    case BCMSG_LOCALNOTIFY:
    case BCMSG_NOTIFYALL:
    case BCMSG_LOCALNOTIFYALL:
        return Kind::Notify;
    case BCMSG_STATE:
        return Kind::State;
    case BCMSG_SELECTSERVER:
        return Kind::SelectServer;
    case BCMSG_SETREPOS:
        return Kind::SetRepos;
    default:
        return Kind::Base;
    }
}

// a record of class R whose one text field takes the rest of the input
template <class R> std::unique_ptr<tagBCMSG> oneText(std::string R::*field, fuzz::Reader& in) {
    auto r = std::make_unique<R>();
    (*r).*field = in.rest();
    return r;
}

std::unique_ptr<tagBCMSG> makeRecord(Kind kind, fuzz::Reader& in) {
    switch (kind) {
    case Kind::Broadcast:
        return oneText(&tagBROADCASTMSG::strData, in);
    case Kind::Targets: {
        auto r = std::make_unique<tagTARGETSMSG>();
        while (!in.empty())
            r->saTargets.push_back(in.counted());
        return r;
    }
    case Kind::Attach: {
        auto r = std::make_unique<tagATTACHMSG>();
        r->strGuid = in.counted();
        r->strName = in.rest();
        return r;
    }
    case Kind::Notify:
        return oneText(&tagNOTIFYMSG::strData, in);
    case Kind::State:
        return oneText(&tagSTATEMSG::strState, in);
    case Kind::SelectServer:
        return oneText(&tagSELECTSERVERMSG::strServer, in);
    case Kind::SetRepos:
        return oneText(&tagSETREPOSMSG::strGuid, in);
    case Kind::Base:
        return std::make_unique<tagBCMSG>();
    case Kind::Null:
        break;
    }
    return nullptr;
}

bool holdsAny(const std::string& s, std::initializer_list<std::string_view> closers) {
    if (s.find('\0') != std::string::npos)
        return true;
    for (std::string_view c : closers)
        if (s.find(c) != std::string::npos)
            return true;
    return false;
}

// True when a field of the record that another field follows (each of a
// list's items, Attach's guid) holds its own closing tag, which the reader
// takes for the field's end.
bool cutWhereFieldsMeet(const tagBCMSG& record) {
    std::size_t count = 0;
    records::forEachField(record, [&count](const records::Field&, const auto&) { ++count; });
    bool cut = false;
    std::size_t at = 0;
    records::forEachField(record, [&](const records::Field& f, const auto& member) {
        const auto holds = [&f](const std::string& s) {
            return f.tag != nullptr && s.find(std::string("</") + f.tag + ">") != std::string::npos;
        };
        if constexpr (std::is_same_v<std::decay_t<decltype(member)>, std::string>) {
            if (++at < count)
                cut = cut || holds(member);
        } else {
            for (const std::string& item : member)
                cut = cut || holds(item);
        }
    });
    return cut;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool sink = (ZkdgSetTraceSink([](const char*) {}), true);
    (void)sink;

    fuzz::Reader in(data, size);
    const int code = kCodes[in.byte() % (sizeof kCodes / sizeof kCodes[0])];
    const std::uint8_t classPick = in.byte();
    const Kind kind = classPick < 0xc0 ? kindFor(code) : static_cast<Kind>(classPick % kKindCount);
    std::unique_ptr<tagBCMSG> record = makeRecord(kind, in);
    if (record != nullptr)
        record->iMsgType = code;

    std::string text = "left over from before";
    const bool built = CQarMsgBuilder(record.get()).bBuildMessage(text);
    const bool buildable = record != nullptr && kind == kindFor(code) && kind != Kind::Base;
    FUZZ_CHECK(built == buildable);
    FUZZ_CHECK(built ? text.size() > 11 : text == "<msg>");

    std::string original(text);
    CQarMsgParser parser(text);
    const std::unique_ptr<tagBCMSG> parsed(parser.lpParseMsg());
    FUZZ_CHECK(text == original);

    // whatever the payload, the parse is the plain reading of the rules
    model::Traces traces;
    const model::Parsed got = model::seen(parsed.get());
    FUZZ_CHECK(model::same(got, model::parse(text, traces)));

    // the reader: every kind back, and what it reads builds its text again
    const std::unique_ptr<tagBCMSG> read(CQarMsgReader(text).lpReadMsg());
    if (built && !cutWhereFieldsMeet(*record))
        FUZZ_CHECK(records::same(read.get(), record.get()));
    if (!built)
        FUZZ_CHECK(read == nullptr);
    if (read != nullptr) {
        std::string again;
        FUZZ_CHECK(CQarMsgBuilder(read.get()).bBuildMessage(again) && again == text);
    }

    if (built && kind == Kind::Broadcast) {
        const auto& sent = static_cast<const tagBROADCASTMSG&>(*record);
        if (!holdsAny(sent.strData, {"</ndat>", "</bcst>", "</msg>"}))
            FUZZ_CHECK(model::same(got, {BCMSG_BROADCAST, sent.strData}));
    } else if (built && kind == Kind::State) {
        const auto& sent = static_cast<const tagSTATEMSG&>(*record);
        if (!holdsAny(sent.strState, {"</stat>", "</msg>"}))
            FUZZ_CHECK(model::same(got, {BCMSG_STATE, sent.strState}));
    } else {
        FUZZ_CHECK(parsed == nullptr);
    }
    return 0;
}
