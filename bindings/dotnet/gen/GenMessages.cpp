// Writes Messages.g.cs, the binding's class of each kind, from the list of
// kinds as qarmsg61c.h numbers its fields: a kind added to the list gets its
// class with no other edit. Usage: GenMessages OUT.cs
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "qarmsg61c.h"

namespace {

struct FieldName {
    int field;
    const char* name;
};

// Each inclusion of the list expands just the macros defined before it, so this pass yields one
// number and name pair for each QARMSG_FIELD entry.
const FieldName kFieldNames[] = {
#define QARMSG_FIELD(ID, name) {QARMSG_FIELD_##ID, name},
#include "QarMsgKinds.def"
};

struct Field {
    int field;
    bool list;
};

// The order of fields matters: a field's place here becomes its index in the generated Descriptor,
// constructor array and property getters.
struct Kind {
    int code;
    const char* tag;
    const char* name;
    std::vector<Field> fields;
};

// The field macros must be defined together with QARMSG_KIND, because its fields argument expands
// through them into the inner braces; the comma each one leaves at the end is allowed there.
const Kind kKinds[] = {
#define QARMSG_TEXT(FIELD, member, TAG) {QARMSG_FIELD_##FIELD, false},
#define QARMSG_BARE(FIELD, member) {QARMSG_FIELD_##FIELD, false},
#define QARMSG_LIST(FIELD, member, TAG) {QARMSG_FIELD_##FIELD, true},
#define QARMSG_KIND(ID, code, tag, name, Record, fields) {code, tag, name, {fields}},
#include "QarMsgKinds.def"
};

std::string fieldName(int field) {
    for (const FieldName& f : kFieldNames)
        if (f.field == field)
            return f.name;
    // A number that is not in the table gives an empty name, not an error.
    return {};
}

// "local_notify" and "data" as C# names: LocalNotify, Data
std::string pascal(const std::string& word) {
    std::string out;
    bool up = true;
    for (char c : word) {
        if (c == '_' || c == ' ') {
            up = true;
            continue;
        }
        // The cast to unsigned char is needed because toupper is undefined for a negative char.
        out += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        up = false;
    }
    return out;
}

// The trace name's capitalised words: "Add Targets" is AddTargetsMessage,
// "State change" is StateMessage.
std::string className(const std::string& name) {
    std::string out;
    bool start = true;
    bool keep = false;
    for (char c : name) {
        if (c == ' ') {
            start = true;
            continue;
        }
        // A word's first letter decides for the whole word: in "State change" the S keeps "State",
        // and the lower-case c drops "change". A name with no capitalised word would give just
        // "Message".
        if (start)
            keep = std::isupper(static_cast<unsigned char>(c)) != 0;
        start = false;
        if (keep)
            out += c;
    }
    return out + "Message";
}

void writeKind(std::ostream& out, const Kind& k) {
    const std::string cls = className(k.name);
    out << "    /// <summary>" << k.name << " (" << k.code << ", <c>" << k.tag
        << "</c>).</summary>\n"
        << "    public sealed class " << cls << " : Message\n    {\n"
        << "        internal static readonly KindInfo Descriptor = new KindInfo(" << k.code
        << ", \"" << k.tag << "\", \"" << k.name << "\", \"" << cls << "\", new[] {";
    // A kind needs at least one field here, since C# cannot infer the element type of an empty
    // new[] { }.
    for (std::size_t i = 0; i < k.fields.size(); ++i)
        out << (i ? ", " : " ") << "new FieldInfo(" << k.fields[i].field << ", \""
            << fieldName(k.fields[i].field) << "\", " << (k.fields[i].list ? "true" : "false")
            << ")";
    out << " });\n\n";
    // the public constructor copies what it is given; the binding's own,
    // for what it has just copied out of a native record, takes it over
    out << "        public " << cls << "(";
    // The @ lets a field name that is a C# keyword serve as a parameter; it is not part of the
    // name itself.
    for (std::size_t i = 0; i < k.fields.size(); ++i)
        out << (i ? ", " : "") << (k.fields[i].list ? "IEnumerable<byte[]> @" : "byte[] @")
            << fieldName(k.fields[i].field);
    out << ")\n            : base(Descriptor, new byte[][][] {";
    for (std::size_t i = 0; i < k.fields.size(); ++i) {
        const std::string f = fieldName(k.fields[i].field);
        out << (i ? ", " : " ")
            << (k.fields[i].list ? "CopyList(@" + f + ", \"" + f + "\")"
                                 : "CopyText(@" + f + ", \"" + f + "\")");
    }
    out << " })\n        {\n        }\n\n"
        << "        internal " << cls << "(byte[][][] fields) : base(Descriptor, fields)\n"
        << "        {\n        }\n";
    // The index i written into Text(i) or List(i) must follow the same order as the arrays given
    // to the base constructor, or a property would return another field's payload.
    for (std::size_t i = 0; i < k.fields.size(); ++i) {
        const std::string f = fieldName(k.fields[i].field);
        out << "\n        /// <summary>The <c>" << f
            << "</c> payload: the message's own bytes, not to be changed.</summary>\n";
        if (k.fields[i].list)
            out << "        public IReadOnlyList<byte[]> " << pascal(f) << " { get { return List("
                << i << "); } }\n";
        else
            out << "        public byte[] " << pascal(f) << " { get { return Text(" << i
                << "); } }\n";
    }
    out << "    }\n\n";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: GenMessages OUT.cs\n";
        return 2;
    }
    // Binary mode keeps each \n as written on Windows too. A failed open is not reported here: it
    // sets the stream's fail state, the writes then do nothing, and the check after close catches
    // it.
    std::ofstream out(argv[1], std::ios::binary);
    out << "// Written by GenMessages from QarMsgKinds.def at build time: edit the list, not "
           "this file.\n"
        << "using System.Collections.Generic;\n\nnamespace QarMsg61\n{\n";
    for (const Kind& k : kKinds)
        writeKind(out, k);
    out << "    public abstract partial class Message\n    {\n"
        << "        internal static Message Make(int code, byte[][][] fields)\n        {\n"
        << "            switch (code)\n            {\n";
    // Codes must be unique across the list, as C# rejects a repeated case label. The array goes to
    // the internal constructor, which takes it over without copying.
    for (const Kind& k : kKinds)
        out << "            case " << k.code << ": return new " << className(k.name)
            << "(fields);\n";
    out << "            default: return null;\n            }\n        }\n\n"
        << "        internal static KindInfo Find(int code)\n        {\n"
        << "            switch (code)\n            {\n";
    for (const Kind& k : kKinds)
        out << "            case " << k.code << ": return " << className(k.name)
            << ".Descriptor;\n";
    out << "            default: return null;\n            }\n        }\n    }\n}\n";
    // Closing flushes the buffer, so a write that fails only at that point, as on a full disk,
    // still shows in the test below.
    out.close();
    if (!out) {
        std::cerr << "GenMessages: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
