// The text and the trace of every message kind, and the records that the
// builder refuses. Shared by the unit tests and the installed-package check,
// so both hold the library to the same bytes.
#ifndef QARMSG61_TESTS_KINDCASES_H
#define QARMSG61_TESTS_KINDCASES_H

#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QarMsgRecords.h>

namespace kindcases {

using MakeRecord = std::function<std::unique_ptr<tagBCMSG>()>;

// Record has to be named by the caller, since a lambda gives the compiler nothing to deduce it
// from. The code is taken as given and not checked against the class, which lets mismatchCases
// pair a class with the code of another kind. fill runs after the code is set.
template <class Record>
std::unique_ptr<tagBCMSG> make(int code, std::function<void(Record&)> fill) {
    auto r = std::make_unique<Record>();
    r->iMsgType = code;
    fill(*r);
    return r;
}

struct KindCase {
    const char* kind;
    // A factory and not a record: the braced lists below copy their elements into the vector, and
    // a unique_ptr cannot be copied. Each call makes a fresh record.
    MakeRecord record;
    std::string text;
    std::vector<std::string> traces;
};

inline std::vector<KindCase> kindCases() {
    // Codes 104 to 107 share tagNOTIFYMSG and the payload, so their texts differ in the section
    // tag alone: ntfy for 104, lnfy for 105. The inner lambda holds code by value because it runs
    // after notify has returned.
    auto notify = [](int code) {
        return [code] {
            return make<tagNOTIFYMSG>(code, [](tagNOTIFYMSG& r) { r.strData = "note"; });
        };
    };
    // One list member holds several values, and the text repeats the name tag for each of them in
    // list order.
    auto targets = [](int code) {
        return [code] {
            return make<tagTARGETSMSG>(code, [](tagTARGETSMSG& r) {
                r.saTargets = {"one", "two", "three"};
            });
        };
    };
    return {
        {"Broadcast",
         [] { return make<tagBROADCASTMSG>(100, [](tagBROADCASTMSG& r) { r.strData = "hello"; }); },
         "<msg><bcst><ndat>hello</ndat></bcst></msg>",
         {"MsgBuilder - Building Broadcast message\n"}},
        {"Add Targets",
         targets(101),
         "<msg><addt><name>one</name><name>two</name><name>three</name></addt></msg>",
         {"MsgBuilder - Building Add Targets message\n"}},
        {"Del Targets",
         targets(102),
         "<msg><delt><name>one</name><name>two</name><name>three</name></delt></msg>",
         {"MsgBuilder - Building Del Targets message\n"}},
        {"Attach",
         [] {
             // Two fields in one section: guid comes before name in the text, and the braces are
             // part of the guid's value.
             return make<tagATTACHMSG>(103, [](tagATTACHMSG& r) {
                 r.strGuid = "{6f1c}";
                 r.strName = "desk 7";
             });
         },
         "<msg><atch><guid>{6f1c}</guid><name>desk 7</name></atch></msg>",
         {"MsgBuilder - Building Attach message\n"}},
        {"Notify",
         notify(104),
         "<msg><ntfy><ndat>note</ndat></ntfy></msg>",
         {"MsgBuilder - Building Notify message\n"}},
        {"Local Notify",
         notify(105),
         "<msg><lnfy><ndat>note</ndat></lnfy></msg>",
         {"MsgBuilder - Building Local Notify message\n"}},
        {"Notify All",
         notify(106),
         "<msg><anfy><ndat>note</ndat></anfy></msg>",
         {"MsgBuilder - Building Notify All message\n"}},
        {"Local Notify All",
         notify(107),
         "<msg><alnt><ndat>note</ndat></alnt></msg>",
         {"MsgBuilder - Building Local Notify All message\n"}},
        {"State change",
         [] { return make<tagSTATEMSG>(200, [](tagSTATEMSG& r) { r.strState = "online"; }); },
         "<msg><stat>online</stat></msg>",
         {"MsgBuilder - Building State change message\n"}},
        {"Select Server",
         [] {
             return make<tagSELECTSERVERMSG>(201,
                                             [](tagSELECTSERVERMSG& r) { r.strServer = "srv-2"; });
         },
         "<msg><sels>srv-2</sels></msg>",
         {"MsgBuilder - Building Select Server message\n"}},
        {"Set Repos",
         [] { return make<tagSETREPOSMSG>(202, [](tagSETREPOSMSG& r) { r.strGuid = "{a9e0}"; }); },
         "<msg><setr><guid>{a9e0}</guid></setr></msg>",
         {"MsgBuilder - Building Set Repos message\n"}},
    };
}

inline const char* const kInvalidTypeTrace =
    "MsgBuilder - ERROR Invalid message type. Cannot build\n";
inline const char* const kNoRecordTrace = "MsgBuilder - ERROR No message record. Cannot build\n";
inline const char* const kMismatchTrace =
    "MsgBuilder - ERROR Message record does not match its type. Cannot build\n";

// The codes next to both valid runs, 99 and 108 around 100 to 107, 199 and 203 around 200 to 202,
// then zero, a negative and the two ends of int. The list is built on the first call, and the
// reference stays good until the program ends.
inline const std::vector<int>& invalidCodes() {
    static const std::vector<int> codes = {0, 99, 108, 199, 203, -1, INT_MIN, INT_MAX};
    return codes;
}

// Records whose class does not carry their type code's payload.
struct MismatchCase {
    const char* what;
    MakeRecord record;
};

// The codes themselves are valid here; what is wrong is the class. tagNOTIFYMSG has a strData just
// as tagBROADCASTMSG does, yet under code 100 it counts as a mismatch: a member of the same name
// is not enough.
inline std::vector<MismatchCase> mismatchCases() {
    return {
        {"tagSTATEMSG carrying 101", [] { return make<tagSTATEMSG>(101, [](tagSTATEMSG&) {}); }},
        {"bare tagBCMSG carrying 100", [] { return make<tagBCMSG>(100, [](tagBCMSG&) {}); }},
        {"tagNOTIFYMSG carrying 100", [] { return make<tagNOTIFYMSG>(100, [](tagNOTIFYMSG&) {}); }},
    };
}

} // namespace kindcases

#endif
