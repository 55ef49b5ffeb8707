/* The C interface from C89: every kind through build, read and parse, the
 * refusals and their whole last trace, bounded, payloads with NUL bytes, the
 * stream splitter, sinks with their user pointer and release, builds of large
 * and small texts and from inside a sink, and the EINVAL rules.
 * Each failed check prints its line; the exit status counts them. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qarmsg61c.h"

/* Shared by every check, those inside sinks included. Its address also serves as a pointer that is
   not null in testRefusalsAndBytes. */
static int failures = 0;

/* Counts a failure and goes on, so the code after a check must cope with the condition being
   false. The loop that runs once makes the macro a single statement, which lets it stand as the
   body of a for without braces. */
#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            printf("%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                        \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

/* true when the bytes are exactly the NUL-terminated text */
static int same(const char* data, size_t size, const char* text) {
    /* The sizes are compared first, so memcmp stays inside both buffers. Data with a NUL byte
       inside cannot match, since strlen stops at the first one. */
    return size == strlen(text) && memcmp(data, text, size) == 0;
}

/* Reads the trace of the thread's last build, parse or read, so it must be called before the next
   of them. */
static int lastTraceIs(const char* text) {
    const char* got = NULL;
    size_t size = 0;
    return qarmsg_last_trace(&got, &size) == QARMSG_OK && same(got, size, text);
}

/* Every kind with its payloads and its text as the builder writes it; the
 * header's constants held to the table that qarmsg_kind_at walks. */
struct kind_case {
    int code;
    const char* tag;
    const char* name;
    /* Unused places hold 0, which is no field; field_count tells how many are valid. */
    int fields[2];
    size_t field_count;
    const char* text;
};

/* The order matters: testTable compares entry i with what qarmsg_kind_at gives for index i. The
   texts hold the payloads that filled() sets, numbered by field, so Attach has "v0" as its guid
   and "v1" as its name. */
static const struct kind_case kinds[] = {
    {QARMSG_KIND_BROADCAST,
     "bcst",
     "Broadcast",
     {QARMSG_FIELD_DATA, 0},
     1,
     "<msg><bcst><ndat>v0</ndat></bcst></msg>"},
    {QARMSG_KIND_ADDTARGETS,
     "addt",
     "Add Targets",
     {QARMSG_FIELD_TARGETS, 0},
     1,
     "<msg><addt><name>v0</name><name>w0</name></addt></msg>"},
    {QARMSG_KIND_DELTARGETS,
     "delt",
     "Del Targets",
     {QARMSG_FIELD_TARGETS, 0},
     1,
     "<msg><delt><name>v0</name><name>w0</name></delt></msg>"},
    {QARMSG_KIND_ATTACH,
     "atch",
     "Attach",
     {QARMSG_FIELD_GUID, QARMSG_FIELD_NAME},
     2,
     "<msg><atch><guid>v0</guid><name>v1</name></atch></msg>"},
    {QARMSG_KIND_NOTIFY,
     "ntfy",
     "Notify",
     {QARMSG_FIELD_DATA, 0},
     1,
     "<msg><ntfy><ndat>v0</ndat></ntfy></msg>"},
    {QARMSG_KIND_LOCALNOTIFY,
     "lnfy",
     "Local Notify",
     {QARMSG_FIELD_DATA, 0},
     1,
     "<msg><lnfy><ndat>v0</ndat></lnfy></msg>"},
    {QARMSG_KIND_NOTIFYALL,
     "anfy",
     "Notify All",
     {QARMSG_FIELD_DATA, 0},
     1,
     "<msg><anfy><ndat>v0</ndat></anfy></msg>"},
    {QARMSG_KIND_LOCALNOTIFYALL,
     "alnt",
     "Local Notify All",
     {QARMSG_FIELD_DATA, 0},
     1,
     "<msg><alnt><ndat>v0</ndat></alnt></msg>"},
    {QARMSG_KIND_STATE,
     "stat",
     "State change",
     {QARMSG_FIELD_STATE, 0},
     1,
     "<msg><stat>v0</stat></msg>"},
    {QARMSG_KIND_SELECTSERVER,
     "sels",
     "Select Server",
     {QARMSG_FIELD_SERVER, 0},
     1,
     "<msg><sels>v0</sels></msg>"},
    {QARMSG_KIND_SETREPOS,
     "setr",
     "Set Repos",
     {QARMSG_FIELD_GUID, 0},
     1,
     "<msg><setr><guid>v0</guid></setr></msg>"},
};
#define KIND_COUNT (sizeof kinds / sizeof kinds[0])

/* Indexed by field number. Numbers start at 1, so the first place is empty. */
static const char* const field_names[] = {NULL,   "data",  "targets", "guid",
                                          "name", "state", "server"};

/* the record's payloads: "v<i>" for field i; targets "v0" and "w0" */
static qarmsg_record* filled(const struct kind_case* k) {
    qarmsg_record* rec = NULL;
    size_t f;
    CHECK(qarmsg_record_new(k->code, &rec) == QARMSG_OK);
    for (f = 0; f < k->field_count; ++f) {
        /* Room for two characters and a NUL. One digit is enough because no kind has more than two
           fields. The calls below pass a size of 2, so the NUL is not part of the payload. */
        char value[3];
        value[0] = 'v';
        value[1] = (char)('0' + f);
        value[2] = '\0';
        /* A list field takes its values by append only; testInvalid shows that set refuses it. */
        if (k->fields[f] == QARMSG_FIELD_TARGETS) {
            CHECK(qarmsg_record_append(rec, k->fields[f], "v0", 2) == QARMSG_OK);
            CHECK(qarmsg_record_append(rec, k->fields[f], "w0", 2) == QARMSG_OK);
        } else {
            CHECK(qarmsg_record_set(rec, k->fields[f], value, 2) == QARMSG_OK);
        }
    }
    /* The caller owns the record and must free it. */
    return rec;
}

/* the same fields as filled() gave */
static int holdsFilled(const qarmsg_record* rec, const struct kind_case* k) {
    size_t f;
    const char* data = NULL;
    size_t size = 0;
    if (qarmsg_record_code(rec) != k->code)
        return 0;
    for (f = 0; f < k->field_count; ++f) {
        /* Checks the number of targets and the second of them; the first is left to the check
           below that all fields share. */
        if (k->fields[f] == QARMSG_FIELD_TARGETS) {
            if (qarmsg_record_count(rec, k->fields[f]) != 2 ||
                qarmsg_record_get(rec, k->fields[f], 1, &data, &size) != QARMSG_OK ||
                !same(data, size, "w0"))
                return 0;
        } else if (qarmsg_record_count(rec, k->fields[f]) != 1) {
            return 0;
        }
        /* The size is tested before the two bytes are read. The digit is the field's index, so the
           second field of Attach must end in '1', while the first target is "v0" wherever its
           field stands. */
        if (qarmsg_record_get(rec, k->fields[f], 0, &data, &size) != QARMSG_OK || size != 2 ||
            data[0] != 'v' ||
            data[1] != (k->fields[f] == QARMSG_FIELD_TARGETS ? '0' : '0' + (int)f))
            return 0;
    }
    return 1;
}

static void testTable(void) {
    size_t i;
    /* the numbers, the string and the library's answer: one version */
    char version[64];
    /* Puts the three numbers together so that they can be compared with the version string, which
       is then compared with what the library itself reports. */
    sprintf(version, "%d.%d.%d", QARMSG61_VERSION_MAJOR, QARMSG61_VERSION_MINOR,
            QARMSG61_VERSION_PATCH);
    CHECK(strcmp(version, QARMSG61_VERSION_STRING) == 0);
    CHECK(strcmp(qarmsg_version(), QARMSG61_VERSION_STRING) == 0);
    CHECK(qarmsg_abi_version() == QARMSG_ABI_VERSION);
    CHECK(qarmsg_kind_count() == KIND_COUNT);
    for (i = 0; i < KIND_COUNT; ++i) {
        int code = 0, field = 0;
        const char *tag = NULL, *name = NULL;
        size_t f;
        CHECK(qarmsg_kind_at(i, &code, &tag, &name) == QARMSG_OK);
        CHECK(code == kinds[i].code && strcmp(tag, kinds[i].tag) == 0 &&
              strcmp(name, kinds[i].name) == 0);
        CHECK(qarmsg_kind_field_count(code) == kinds[i].field_count);
        for (f = 0; f < kinds[i].field_count; ++f) {
            CHECK(qarmsg_kind_field(code, f, &field) == QARMSG_OK && field == kinds[i].fields[f]);
        }
        /* The index just past the last field must be refused and the output cleared. The loop
           above left the last field's number in it, so the 0 can only come from this call. */
        CHECK(qarmsg_kind_field(code, kinds[i].field_count, &field) == QARMSG_EINVAL && field == 0);
    }
    CHECK(qarmsg_kind_at(KIND_COUNT, NULL, NULL, NULL) == QARMSG_EINVAL);
    /* 99 is no kind, and it is answered with a count of 0 and no error. */
    CHECK(qarmsg_kind_field_count(99) == 0);
    for (i = 1; i <= 6; ++i) {
        CHECK(strcmp(qarmsg_field_name((int)i), field_names[i]) == 0);
        /* The comparison gives 1 for the targets field and 0 for the others, so the library must
           return exactly these values. */
        CHECK(qarmsg_field_is_list((int)i) == (i == QARMSG_FIELD_TARGETS));
    }
    CHECK(qarmsg_field_is_list(0) == 0);
    CHECK(qarmsg_field_name(0) == NULL && qarmsg_field_name(7) == NULL);
    CHECK(QARMSG_FIELD_NONE == 0 && QARMSG_FIELD_END == 7);
}

/* Numbers outside the result codes, here -1 and 6, must still give a text, so a caller can print
   any result without testing for null. */
static void testResultTexts(void) {
    static const struct {
        int result;
        const char* text;
    } results[] = {{QARMSG_OK, "ok"},
                   {QARMSG_REFUSED, "refused"},
                   {QARMSG_EINVAL, "invalid arguments"},
                   {QARMSG_ENOMEM, "out of memory"},
                   {QARMSG_INCOMPLETE, "incomplete"},
                   {QARMSG_TOOLONG, "message too long"},
                   {-1, "unknown result"},
                   {6, "unknown result"}};
    size_t i;
    for (i = 0; i < sizeof results / sizeof results[0]; ++i)
        CHECK(strcmp(qarmsg_result_text(results[i].result), results[i].text) == 0);
}

/* Takes each kind from a filled record to its text and back through both readers. The last trace
   is checked right after each call, because the next build, read or parse replaces it. */
static void testEveryKind(void) {
    size_t i;
    for (i = 0; i < KIND_COUNT; ++i) {
        const struct kind_case* k = &kinds[i];
        qarmsg_record* rec = filled(k);
        qarmsg_record* back = NULL;
        qarmsg_text text;
        char trace[64];
        int parsed;
        CHECK(qarmsg_build(rec, &text) == QARMSG_OK);
        /* The NUL stands after the counted bytes, so the text can also be used as a C string. */
        CHECK(same(text.data, text.size, k->text) && text.data[text.size] == '\0');
        sprintf(trace, "MsgBuilder - Building %s message\n", k->name);
        CHECK(lastTraceIs(trace));

        CHECK(qarmsg_read(text.data, text.size, &back) == QARMSG_OK && holdsFilled(back, k));
        sprintf(trace, "lpReadMsg - %s message\n", k->name);
        CHECK(lastTraceIs(trace));
        /* Frees the record but leaves the pointer as it was; the parse below has to overwrite it. */
        qarmsg_record_free(back);

        /* the parser reads broadcasts and state changes alone */
        parsed = qarmsg_parse(text.data, text.size, &back);
        if (k->code == 100 || k->code == 200) {
            CHECK(parsed == QARMSG_OK && holdsFilled(back, k));
            CHECK(lastTraceIs(k->code == 100 ? "lpParseMsg - Broadcast message\n"
                                             : "lpParseMsg - State message\n"));
        } else {
            /* On entry the pointer still held the record freed above. A refusing parse must
               therefore set it to null, or the free below would release that record twice. */
            CHECK(parsed == QARMSG_REFUSED && back == NULL);
            CHECK(lastTraceIs("*** ERROR *** lpParseMsg - Unknown message\n"));
        }
        qarmsg_record_free(back);
        qarmsg_text_free(&text);
        /* Freeing also empties the structure, which is what makes a second free harmless. */
        CHECK(text.data == NULL && text.size == 0);
        qarmsg_record_free(rec);
    }
}

static void testRefusalsAndBytes(void) {
    /* The escape ends before the 'b', which is no octal digit, so the payload is three bytes: 'a',
       NUL and 'b'. The size has to come from sizeof, since strlen would stop after 18 bytes. */
    static const char nul[] = "<msg><bcst><ndat>a\0b</ndat></bcst></msg>";
    qarmsg_record* rec = (qarmsg_record*)&failures; /* must come back NULL */
    const char* data = NULL;
    size_t size = 0;

    CHECK(qarmsg_read("<msg>", 5, &rec) == QARMSG_REFUSED && rec == NULL);
    CHECK(lastTraceIs("lpReadMsg - Not a message: it does not end with </msg>\n"));
    CHECK(qarmsg_parse("junk", 4, &rec) == QARMSG_REFUSED && rec == NULL);
    /* The bytes that were refused are part of the trace, between the two messages. */
    CHECK(lastTraceIs("iGetNextTagType - ERROR no valid tag type found in...\njunk\n\n"
                      "lpParseMsg - Not a vald message\n"));

    /* read counts the bytes; parse stops at the NUL, as CQarMsgParser does */
    CHECK(qarmsg_read(nul, sizeof nul - 1, &rec) == QARMSG_OK);
    CHECK(qarmsg_record_get(rec, QARMSG_FIELD_DATA, 0, &data, &size) == QARMSG_OK && size == 3 &&
          memcmp(data, "a\0b", 3) == 0);
    qarmsg_record_free(rec);
    /* Up to the NUL the parser sees a message that was never closed, so it refuses what the reader
       has just accepted. */
    CHECK(qarmsg_parse(nul, sizeof nul - 1, &rec) == QARMSG_REFUSED && rec == NULL);

    /* a call that is no build, parse or read leaves the last trace */
    CHECK(qarmsg_record_new(100, &rec) == QARMSG_OK);
    /* These are the traces of the parse above: making a record in between has not touched them. */
    CHECK(lastTraceIs("bGetTaggedSection - Unable to find closing character - </msg>\n"
                      "lpParseMsg - No MSG text\n"));
    qarmsg_record_free(rec);

    /* While keeping is off, a refused read leaves an empty trace and no error. Keeping is then
       switched on again, as the later tests rely on it, and another read is needed to fill the
       trace. */
    CHECK(qarmsg_keep_last_trace(0) == QARMSG_OK);
    CHECK(qarmsg_read("<msg>", 5, &rec) == QARMSG_REFUSED);
    CHECK(qarmsg_last_trace(&data, &size) == QARMSG_OK && size == 0);
    CHECK(qarmsg_keep_last_trace(1) == QARMSG_OK);
    CHECK(qarmsg_read("<msg>", 5, &rec) == QARMSG_REFUSED);
    CHECK(lastTraceIs("lpReadMsg - Not a message: it does not end with </msg>\n"));
}

/* What a sink saw: how many traces, and their bytes. */
struct trace_sum {
    int traces;
    size_t bytes;
};

static void QARMSG_CALL sumTrace(void* user, const char* text) {
    struct trace_sum* u = (struct trace_sum*)user;
    ++u->traces;
    /* Each trace arrives as a string ending in NUL, so its length can be added up to compare with
       the kept part. */
    u->bytes += strlen(text);
}

/* Must stay well above QARMSG_LAST_TRACE_MAX; otherwise nothing is left out and the line that
   testWholeTrace looks for never appears. */
#define BIG_PAYLOAD 1000000

/* The last trace holds every trace of the call in order; past its bound,
 * their first bytes and their last with a line between that counts the bytes
 * left out, while the sink gets every trace whole. */
static void testWholeTrace(void) {
    static const char refused[] = "<msg><bcst>x</bcst></msg>";
    static const char head[] = "lpParseMsg - Broadcast message\n"
                               "iGetNextTagType - ERROR no valid tag type found in...\n";
    static const char tail[] = "\n\nlpParseMsg - FAILED to parse Broadcast message\n";
    static const char open[] = "<msg><bcst>";
    static const char close[] = "</bcst></msg>";
    static const char left[] = " bytes left out ...]\n";
    /* Holds 11 bytes of opening tags, the payload and 13 of closing tags, with one more for the
       NUL that sizeof close counts. It is static to keep a megabyte off the stack. */
    static char big[sizeof open - 1 + BIG_PAYLOAD + sizeof close];
    struct trace_sum sum;
    qarmsg_record* rec = NULL;
    const char* text = NULL;
    const char* mark;
    char* end = NULL;
    size_t size = 0;

    CHECK(qarmsg_parse(refused, sizeof refused - 1, &rec) == QARMSG_REFUSED);
    CHECK(lastTraceIs("lpParseMsg - Broadcast message\n"
                      "iGetNextTagType - ERROR no valid tag type found in...\n"
                      "x\n"
                      "\n"
                      "lpParseMsg - FAILED to parse Broadcast message\n"));
    CHECK(qarmsg_last_trace(&text, &size) == QARMSG_OK && text[size] == '\0');

    memcpy(big, open, sizeof open - 1);
    memset(big + sizeof open - 1, 'y', BIG_PAYLOAD);
    memcpy(big + sizeof open - 1 + BIG_PAYLOAD, close, sizeof close);
    memset(&sum, 0, sizeof sum);
    CHECK(qarmsg_set_trace_sink(sumTrace, &sum, NULL) == QARMSG_OK);
    CHECK(qarmsg_parse(big, sizeof big - 1, &rec) == QARMSG_REFUSED);
    CHECK(qarmsg_set_trace_sink(NULL, NULL, NULL) == QARMSG_OK);
    /* The parse makes five traces, and the payload is one of them. Together they are 85 + 1000000
       + 49 = 1000134 bytes, all of which the sink must have received. */
    CHECK(sum.traces == 5 && sum.bytes == sizeof head - 1 + BIG_PAYLOAD + sizeof tail - 1);
    CHECK(qarmsg_last_trace(&text, &size) == QARMSG_OK);
    CHECK(size <= QARMSG_LAST_TRACE_MAX && text[size] == '\0');
    /* The size is checked first, so that both comparisons stay inside the kept text and do not
       overlap. */
    CHECK(size > sizeof head + sizeof tail && memcmp(text, head, sizeof head - 1) == 0 &&
          memcmp(text + size - (sizeof tail - 1), tail, sizeof tail - 1) == 0);
    /* the payload's first bytes and its last around the line, which stands on
     * a line of its own: the head ends inside the payload's */
    mark = strstr(text, "\n[... ");
    CHECK(mark != NULL);
    /* Everything below reads from the mark, so the test cannot go on without it. */
    if (mark == NULL)
        return;
    /* Nothing but payload may stand between the head and the line end that opens the mark. */
    CHECK(strspn(text + sizeof head - 1, "y") == (size_t)(mark - text) - (sizeof head - 1));
    /* The number starts 6 characters into the mark. Taking the kept front and the left-out count
       from the total leaves what must follow the line. With 4085 bytes kept in front and 992000
       left out, say, 1000134 - 4085 - 992000 = 4049 bytes must remain: 4000 of the payload and the
       49 of the tail. */
    sum.bytes -= (size_t)(mark - text) + strtoul(mark + 6, &end, 10);
    CHECK(strncmp(end, left, sizeof left - 1) == 0);
    end += sizeof left - 1;
    CHECK(sum.bytes == size - (size_t)(end - text));
    /* What follows the line is payload up to the tail, whose first byte is a line end and so stops
       the count. */
    CHECK(strspn(end, "y") == size - (size_t)(end - text) - (sizeof tail - 1));
}

/* Cuts one message at a time from the front of a buffer, the caller moving on by the length
   returned. */
static void testSplitter(void) {
    static const char stream[] = "\n<msg><stat>a</stat></msg>x<msg><stat>b</stat></m";
    size_t length = 99;
    /* The length counts the line end before the message too: 1 + 25 = 26. It is thus the distance
       to the next message and not the size of this one. */
    CHECK(qarmsg_next_message(stream, sizeof stream - 1, &length) == QARMSG_OK && length == 26);
    /* The closing tag lacks its last three characters. The call must ask for more bytes and set
       the length to 0, although it held 26 before. */
    CHECK(qarmsg_next_message(stream + 26, sizeof stream - 1 - 26, &length) == QARMSG_INCOMPLETE &&
          length == 0);
    CHECK(qarmsg_next_message("</msg", 5, &length) == QARMSG_INCOMPLETE);
    /* No bytes at all is an incomplete message, and null is allowed for it; null with a size above
       0 is an error. */
    CHECK(qarmsg_next_message(NULL, 0, &length) == QARMSG_INCOMPLETE);
    CHECK(qarmsg_next_message(NULL, 1, &length) == QARMSG_EINVAL);
    CHECK(qarmsg_next_message(stream, 1, NULL) == QARMSG_EINVAL);
}

/* A sink's user: what it saw, and how often it was released. */
struct sink_user {
    int traces;
    int dumps;
    int releases;
    /* The structure is zeroed before use and onTrace copies at most 127 characters, so the last
       byte stays NUL even for a longer trace. */
    char last[128];
    int line;
};

static void QARMSG_CALL onTrace(void* user, const char* text) {
    struct sink_user* u = (struct sink_user*)user;
    ++u->traces;
    strncpy(u->last, text, sizeof u->last - 1);
}

static void QARMSG_CALL onDump(void* user, const char* file, int line, const char* text) {
    struct sink_user* u = (struct sink_user*)user;
    ++u->dumps;
    u->line = line;
    /* A failed check here is counted in the same total, as the sink runs inside the call under
       test. */
    CHECK(file != NULL && text != NULL);
}

static void QARMSG_CALL onRelease(void* user) {
    ++((struct sink_user*)user)->releases;
}

/* Follows one trace sink being replaced by another and then removed, and after that a dump sink.
   Each user must be released exactly once, when its sink is replaced or removed, and a sink set
   without a release function is simply dropped. */
static void testSinks(void) {
    struct sink_user first, second, dump;
    qarmsg_record* rec = NULL;
    memset(&first, 0, sizeof first);
    memset(&second, 0, sizeof second);
    memset(&dump, 0, sizeof dump);

    CHECK(qarmsg_set_trace_sink(onTrace, &first, onRelease) == QARMSG_OK);
    CHECK(qarmsg_parse("<msg><stat>x</stat></msg>", 25, &rec) == QARMSG_OK);
    qarmsg_record_free(rec);
    CHECK(first.traces == 1 && strcmp(first.last, "lpParseMsg - State message\n") == 0);
    CHECK(lastTraceIs("lpParseMsg - State message\n")); /* kept beside the sink */

    CHECK(qarmsg_set_trace_sink(onTrace, &second, NULL) == QARMSG_OK);
    /* The release has already happened when the setter returns, so from then on the first user
       could be freed. */
    CHECK(first.releases == 1);
    CHECK(qarmsg_read("<msg>", 5, &rec) == QARMSG_REFUSED);
    CHECK(first.traces == 1 && second.traces == 1);
    CHECK(qarmsg_set_trace_sink(NULL, NULL, NULL) == QARMSG_OK);
    CHECK(qarmsg_read("<msg>", 5, &rec) == QARMSG_REFUSED && second.traces == 1);
    CHECK(first.releases == 1 && second.releases == 0);

    CHECK(qarmsg_set_dump_sink(onDump, &dump, onRelease) == QARMSG_OK);
    /* The sink alone is not enough: dumps come only while dumping is switched on. Switching it off
       below stops them with the sink still in place. */
    qarmsg_set_dumping(1);
    CHECK(qarmsg_read("<msg>", 5, &rec) == QARMSG_REFUSED);
    CHECK(dump.dumps == 1 && dump.line > 0);
    qarmsg_set_dumping(0);
    CHECK(qarmsg_read("<msg>", 5, &rec) == QARMSG_REFUSED && dump.dumps == 1);
    CHECK(qarmsg_set_dump_sink(NULL, NULL, NULL) == QARMSG_OK && dump.releases == 1);
}

/* A trace sink that builds a record of its own during the library's build. */
struct nested_user {
    const qarmsg_record* rec;
    int built;
};

/* Runs in the middle of the outer build, and its own build must not call the sink again, or it
   would recurse without end. */
static void QARMSG_CALL buildInSink(void* user, const char* text) {
    struct nested_user* u = (struct nested_user*)user;
    qarmsg_text inner;
    (void)text;
    if (qarmsg_build(u->rec, &inner) == QARMSG_OK &&
        same(inner.data, inner.size, "<msg><stat>in</stat></msg>"))
        ++u->built;
    /* Called whatever the result was; a text that holds nothing may be freed. */
    qarmsg_text_free(&inner);
}

/* Builds of a large text and a small one in turn, and a build inside a build:
 * each text is its own. */
static void testBuilds(void) {
    /* Has no NUL at its end, so it is passed and compared by size alone. The built text is 17 +
       5000 + 20 = 5037 bytes. */
    static char payload[5000];
    static const char open[] = "<msg><bcst><ndat>";
    static const char close[] = "</ndat></bcst></msg>";
    struct nested_user nested;
    qarmsg_record *large = NULL, *small = NULL, *state = NULL;
    qarmsg_text text;
    int round;
    memset(payload, 'p', sizeof payload);
    CHECK(qarmsg_record_new(100, &large) == QARMSG_OK);
    CHECK(qarmsg_record_set(large, QARMSG_FIELD_DATA, payload, sizeof payload) == QARMSG_OK);
    CHECK(qarmsg_record_new(100, &small) == QARMSG_OK);
    CHECK(qarmsg_record_set(small, QARMSG_FIELD_DATA, "s", 1) == QARMSG_OK);
    /* Two rounds make a small build follow a large one and a large one follow a small one, so
       bytes or sizes left from the build before would show either way. */
    for (round = 0; round < 2; ++round) {
        CHECK(qarmsg_build(large, &text) == QARMSG_OK);
        /* The closing tags are compared with strcmp, which also proves that the text ends in NUL
           right after them. */
        CHECK(text.size == sizeof open - 1 + sizeof payload + sizeof close - 1 &&
              memcmp(text.data, open, sizeof open - 1) == 0 &&
              memcmp(text.data + sizeof open - 1, payload, sizeof payload) == 0 &&
              strcmp(text.data + sizeof open - 1 + sizeof payload, close) == 0);
        qarmsg_text_free(&text);
        CHECK(qarmsg_build(small, &text) == QARMSG_OK &&
              same(text.data, text.size, "<msg><bcst><ndat>s</ndat></bcst></msg>") &&
              text.data[text.size] == '\0');
        qarmsg_text_free(&text);
    }

    CHECK(qarmsg_record_new(200, &state) == QARMSG_OK);
    CHECK(qarmsg_record_set(state, QARMSG_FIELD_STATE, "in", 2) == QARMSG_OK);
    /* The sink reads this user as soon as it is installed and a build traces, so it is filled in
       first. */
    nested.rec = state;
    nested.built = 0;
    CHECK(qarmsg_set_trace_sink(buildInSink, &nested, NULL) == QARMSG_OK);
    CHECK(qarmsg_build(small, &text) == QARMSG_OK &&
          same(text.data, text.size, "<msg><bcst><ndat>s</ndat></bcst></msg>"));
    qarmsg_text_free(&text);
    CHECK(qarmsg_build(large, &text) == QARMSG_OK &&
          text.size == sizeof open - 1 + sizeof payload + sizeof close - 1);
    qarmsg_text_free(&text);
    /* Each of the two outer builds makes one trace. The count is 2 only if both inner builds
       succeeded and neither reached the sink itself. */
    CHECK(nested.built == 2);
    /* Removed before the records are freed, because the sink builds from one of them and its user
       is a local of this function. */
    CHECK(qarmsg_set_trace_sink(NULL, NULL, NULL) == QARMSG_OK);
    qarmsg_record_free(large);
    qarmsg_record_free(small);
    qarmsg_record_free(state);
}

/* Passes each function arguments it must refuse, next to close neighbours it must accept. Outputs
   start with values that are neither null nor 0 where the test wants to see them cleared. */
static void testInvalid(void) {
    qarmsg_record *rec = NULL, *bcst = NULL, *targets = NULL;
    const char* data = "x";
    size_t size = 7;
    qarmsg_text text;
    CHECK(qarmsg_record_new(100, &bcst) == QARMSG_OK);
    CHECK(qarmsg_record_new(101, &targets) == QARMSG_OK);

    CHECK(qarmsg_record_new(100, NULL) == QARMSG_EINVAL);
    CHECK(qarmsg_record_new(99, &rec) == QARMSG_EINVAL && rec == NULL);
    CHECK(qarmsg_record_set(NULL, QARMSG_FIELD_DATA, "x", 1) == QARMSG_EINVAL);
    /* A guid is a real field, but a broadcast has none, so the field is checked against the
       record's kind. */
    CHECK(qarmsg_record_set(bcst, QARMSG_FIELD_GUID, "x", 1) == QARMSG_EINVAL);
    CHECK(qarmsg_record_set(bcst, QARMSG_FIELD_DATA, NULL, 1) == QARMSG_EINVAL);
    CHECK(qarmsg_record_set(bcst, QARMSG_FIELD_DATA, NULL, 0) == QARMSG_OK);
    /* Set is for single fields and append for lists; each refuses the other's field, as the next
       line shows. */
    CHECK(qarmsg_record_set(targets, QARMSG_FIELD_TARGETS, "x", 1) == QARMSG_EINVAL);
    CHECK(qarmsg_record_append(bcst, QARMSG_FIELD_DATA, "x", 1) == QARMSG_EINVAL);
    CHECK(qarmsg_record_count(targets, QARMSG_FIELD_TARGETS) == 0);
    CHECK(qarmsg_record_count(bcst, QARMSG_FIELD_GUID) == 0);
    CHECK(qarmsg_record_count(NULL, QARMSG_FIELD_DATA) == 0);
    /* The list is still empty, so even index 0 is out of range. The call must overwrite the "x"
       and the 7 given above. */
    CHECK(qarmsg_record_get(targets, QARMSG_FIELD_TARGETS, 0, &data, &size) == QARMSG_EINVAL &&
          data == NULL && size == 0);
    /* A single field counts as one value, so only index 0 exists. */
    CHECK(qarmsg_record_get(bcst, QARMSG_FIELD_DATA, 1, &data, &size) == QARMSG_EINVAL);
    CHECK(qarmsg_record_get(bcst, QARMSG_FIELD_DATA, 0, NULL, &size) == QARMSG_EINVAL);
    CHECK(qarmsg_record_code(NULL) == 0);
    CHECK(qarmsg_build(NULL, &text) == QARMSG_EINVAL && text.data == NULL && text.size == 0);
    CHECK(qarmsg_build(bcst, NULL) == QARMSG_EINVAL);
    CHECK(qarmsg_parse(NULL, 1, &rec) == QARMSG_EINVAL && rec == NULL);
    CHECK(qarmsg_parse("x", 1, NULL) == QARMSG_EINVAL);
    CHECK(qarmsg_read(NULL, 1, &rec) == QARMSG_EINVAL && rec == NULL);
    /* An empty message is well-formed input that is no message: it is refused, unlike the null
       pointer with a size above. */
    CHECK(qarmsg_read(NULL, 0, &rec) == QARMSG_REFUSED && rec == NULL);
    CHECK(qarmsg_last_trace(NULL, &size) == QARMSG_EINVAL);
    qarmsg_text_free(NULL);
    qarmsg_record_free(NULL);

    /* The data was set to nothing earlier in this test, and the builder still writes its pair of
       tags. */
    CHECK(qarmsg_build(bcst, &text) == QARMSG_OK &&
          same(text.data, text.size, "<msg><bcst><ndat></ndat></bcst></msg>"));
    qarmsg_text_free(&text);
    qarmsg_text_free(&text); /* an emptied text frees nothing */
    qarmsg_record_free(bcst);
    qarmsg_record_free(targets);
}

/* Sinks, dumping and keeping outlive a test, so each test puts them back before it returns and the
   order here can be changed. */
int main(void) {
    testTable();
    testResultTexts();
    testEveryKind();
    testRefusalsAndBytes();
    testWholeTrace();
    testSplitter();
    testSinks();
    testBuilds();
    testInvalid();
    if (failures != 0)
        printf("%d checks failed\n", failures);
    /* Gives 1 for any number of failures and not the number itself, since an exit status is often
       cut to 8 bits and 256 failures would then read as success. */
    return failures == 0 ? 0 : 1;
}
