/* qarmsg61c: the message library's C interface, for hosts of any compiler
 * and any language. One self-contained library (libqarmsg61c.so.1,
 * qarmsg61c.dll) that carries its own copy of the message library and of
 * zkdg61, and exports only these functions.
 *
 * Rules of every call:
 * - Results are int: QARMSG_OK, or why not; each function's comment lists
 *   the results it can give, and qarmsg_result_text names them. No
 *   exception leaves a call. QARMSG_EINVAL (a null required pointer, a code
 *   that is no kind, a field that the record's kind lacks, an index past the
 *   end) changes nothing; QARMSG_ENOMEM releases what the call had made.
 *   Every *out is NULL after a failure.
 * - A refusal is told by its result, QARMSG_REFUSED (QARMSG_TOOLONG from a
 *   stream), and why by the call's traces (qarmsg_last_trace,
 *   qarmsg_stream_trace). The traces are for people: a host never needs to
 *   match their texts to learn what happened.
 * - Only the library frees what the library made: records with
 *   qarmsg_record_free, texts with qarmsg_text_free. A host with another C
 *   runtime (MSVC's) must not free them itself.
 * - Texts go in and out as pointer and length and may hold any byte.
 * - Different handles may be used on different threads at once.
 * - Its sinks are its own: a host that uses the C++ libraries as well has two
 *   registries, and a sink set through one does not see the other's traces. */
#ifndef QARMSG61C_H
#define QARMSG61C_H

#include <stddef.h>

#if defined(_WIN32) || defined(__CYGWIN__)
#define QARMSG_CALL __cdecl
#if defined(QARMSG61C_STATIC)
#define QARMSG_C_API
#elif defined(QARMSG61C_BUILDING)
#define QARMSG_C_API __declspec(dllexport)
#else
#define QARMSG_C_API __declspec(dllimport)
#endif
#else
#define QARMSG_CALL
#if defined(QARMSG61C_BUILDING) && (defined(__GNUC__) || defined(__clang__))
#define QARMSG_C_API __attribute__((visibility("default")))
#else
#define QARMSG_C_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* QARMSG_ABI_VERSION and QARMSG61_VERSION_*, as the build wrote them */
#include "qarmsg61c_version.h"

enum {
    QARMSG_OK = 0,
    QARMSG_REFUSED = 1,
    QARMSG_EINVAL = 2,
    QARMSG_ENOMEM = 3,
    QARMSG_INCOMPLETE = 4,
    QARMSG_TOOLONG = 5
};

/* The kinds' type codes, QARMSG_KIND_BROADCAST (100) and so on, and the
 * payload fields, numbered from 1 and named as the qarmsg tool's JSON names
 * them: expanded from the list of the format, as qarmsg_kind_at walks it. */
#define QARMSG_KIND(ID, code, tag, name, Record, fields) enum { QARMSG_KIND_##ID = code };
#include "QarMsgKinds.def"
enum {
    QARMSG_FIELD_NONE = 0,
#define QARMSG_FIELD(ID, name) QARMSG_FIELD_##ID,
#include "QarMsgKinds.def"
    QARMSG_FIELD_END
};

typedef struct qarmsg_record qarmsg_record; /* a message record, opaque */

/* a text that the library made: data[size] is a NUL, which size leaves out */
typedef struct qarmsg_text {
    char* data;
    size_t size;
} qarmsg_text;

/* The host's callbacks, called with QARMSG_CALL (__cdecl on Windows), which
 * a host declares them with. A sink may be called from several threads at
 * once, each call with its own trace, so what it shares it must guard. It
 * must not throw or longjmp: nothing may unwind through the library's
 * frames but a thread's own end (see qarmsg_set_trace_sink). */
typedef void(QARMSG_CALL* qarmsg_trace_fn)(void* user, const char* text);
typedef void(QARMSG_CALL* qarmsg_dump_fn)(void* user, const char* file, int line, const char* text);
typedef void(QARMSG_CALL* qarmsg_release_fn)(void* user);

/* Short words for a result, such as "refused"; never NULL, and words of
 * their own for a number that is no result. Static text. */
QARMSG_C_API const char* QARMSG_CALL qarmsg_result_text(int result);

/* The loaded library's QARMSG_ABI_VERSION and QARMSG61_VERSION_STRING, which
 * a host compiled against another header compares with its own macros. */
QARMSG_C_API unsigned QARMSG_CALL qarmsg_abi_version(void);
QARMSG_C_API const char* QARMSG_CALL qarmsg_version(void);

/* The kinds, in code order: each one's type code, tag ("bcst") and name as
 * the traces give it ("Broadcast"); any of the pointers may be NULL.
 * Results: QARMSG_OK; QARMSG_EINVAL for i past the last kind. */
QARMSG_C_API size_t QARMSG_CALL qarmsg_kind_count(void);
QARMSG_C_API int QARMSG_CALL qarmsg_kind_at(size_t i, int* code, const char** tag,
                                            const char** name);
/* The fields of the kind with that code in the order its text holds them;
 * a count of 0 for no kind.
 * Results: QARMSG_OK; QARMSG_EINVAL for a null field, and with *field 0 for
 * no kind or i past its last field. */
QARMSG_C_API size_t QARMSG_CALL qarmsg_kind_field_count(int code);
QARMSG_C_API int QARMSG_CALL qarmsg_kind_field(int code, size_t i, int* field);
/* "data", "targets", ...; NULL for no field */
QARMSG_C_API const char* QARMSG_CALL qarmsg_field_name(int field);
/* 1 for a list field (targets), whose items qarmsg_record_append adds; 0 for
 * a text field and for no field */
QARMSG_C_API int QARMSG_CALL qarmsg_field_is_list(int field);

/* A new record of the kind with that code, its fields empty, which the
 * caller frees with qarmsg_record_free.
 * Results: QARMSG_OK; QARMSG_EINVAL for a null out or no kind;
 * QARMSG_ENOMEM. */
QARMSG_C_API int QARMSG_CALL qarmsg_record_new(int code, qarmsg_record** out);
/* NULL is fine */
QARMSG_C_API void QARMSG_CALL qarmsg_record_free(qarmsg_record* rec);
/* the record's type code, 0 for NULL */
QARMSG_C_API int QARMSG_CALL qarmsg_record_code(const qarmsg_record* rec);
/* Replaces a text field; data may be NULL when size is 0.
 * Results: QARMSG_OK; QARMSG_EINVAL for a null rec, NULL data with a size,
 * or a field that is no text field of the kind; QARMSG_ENOMEM, the field as
 * it was. */
QARMSG_C_API int QARMSG_CALL qarmsg_record_set(qarmsg_record* rec, int field, const char* data,
                                               size_t size);
/* Adds an item to the end of a list field (targets).
 * Results: QARMSG_OK; QARMSG_EINVAL for a null rec, NULL data with a size,
 * or a field that is no list field of the kind; QARMSG_ENOMEM, the list as
 * it was. */
QARMSG_C_API int QARMSG_CALL qarmsg_record_append(qarmsg_record* rec, int field, const char* data,
                                                  size_t size);
/* the items of a list field, 1 for a text field, 0 for a field the kind lacks */
QARMSG_C_API size_t QARMSG_CALL qarmsg_record_count(const qarmsg_record* rec, int field);
/* Lends item i of a field (0 for a text field), NUL-terminated: valid until
 * the record is changed or freed.
 * Results: QARMSG_OK; QARMSG_EINVAL, *data NULL and *size 0, for a null
 * pointer, a field the kind lacks or i past its last item. */
QARMSG_C_API int QARMSG_CALL qarmsg_record_get(const qarmsg_record* rec, int field, size_t i,
                                               const char** data, size_t* size);

/* The record's text, as CQarMsgBuilder writes it, into *out, which the
 * caller frees with qarmsg_text_free. *out is overwritten as the call
 * begins, so a text it still holds must be freed first, or it leaks.
 * Results: QARMSG_OK; QARMSG_EINVAL for a null rec or out; QARMSG_ENOMEM. */
QARMSG_C_API int QARMSG_CALL qarmsg_build(const qarmsg_record* rec, qarmsg_text* out);
/* frees the text's data and empties it; NULL and an empty text are fine */
QARMSG_C_API void QARMSG_CALL qarmsg_text_free(qarmsg_text* text);

/* The lenient parse of CQarMsgParser (broadcast and state change), reading
 * the text as NUL-terminated as it does, into a record that the caller
 * frees.
 * Results: QARMSG_OK; QARMSG_REFUSED when it gives no record, the last
 * trace saying why; QARMSG_EINVAL for a null out or NULL text with a size;
 * QARMSG_ENOMEM. */
QARMSG_C_API int QARMSG_CALL qarmsg_parse(const char* text, size_t size, qarmsg_record** out);
/* The strict reading of CQarMsgReader, any kind, in counted bytes; its
 * results as qarmsg_parse's. */
QARMSG_C_API int QARMSG_CALL qarmsg_read(const char* text, size_t size, qarmsg_record** out);

/* The length of the first message in a stream's bytes: everything up to and
 * including its first "</msg>", whatever stands before its "<msg>".
 * Results: QARMSG_OK; QARMSG_INCOMPLETE, *length 0, while the bytes hold no
 * "</msg>"; QARMSG_EINVAL for a null length or NULL data with a size. */
QARMSG_C_API int QARMSG_CALL qarmsg_next_message(const char* data, size_t size, size_t* length);

/* A stream's reader: bytes fed as they arrive, each message's record given
 * as soon as its "</msg>" is in. The stream is cut as qarmsg_next_message
 * cuts it; CR and LF before a message are passed over, and any other bytes
 * before a "<msg>" belong to the message that follows and are read with it.
 * Each message is read as qarmsg_read reads it (QARMSG_STREAM_READ) or as
 * qarmsg_parse does (QARMSG_STREAM_PARSE). No byte is searched twice however
 * the bytes come chunked; a stream holds the message it waits for and the
 * bytes of one feed. A stream may move between threads, one at a time. */
enum { QARMSG_STREAM_READ = 0, QARMSG_STREAM_PARSE = 1 };
typedef struct qarmsg_stream qarmsg_stream; /* opaque */

/* A new stream, which the caller frees with qarmsg_stream_free; max_message
 * bounds one message's bytes, 0 for no bound: a host that reads untrusted
 * peers should bound them.
 * Results: QARMSG_OK; QARMSG_EINVAL for a null out or an unknown mode;
 * QARMSG_ENOMEM. */
QARMSG_C_API int QARMSG_CALL qarmsg_stream_new(int mode, size_t max_message, qarmsg_stream** out);
/* NULL is fine */
QARMSG_C_API void QARMSG_CALL qarmsg_stream_free(qarmsg_stream* s);
/* Copies the bytes in.
 * Results: QARMSG_OK; QARMSG_EINVAL for a null s or NULL data with a size;
 * QARMSG_ENOMEM, the stream holding what it held before. */
QARMSG_C_API int QARMSG_CALL qarmsg_stream_feed(qarmsg_stream* s, const char* data, size_t size);
/* The next message held whole, and its record, which the caller frees.
 * Results: QARMSG_OK; QARMSG_REFUSED, qarmsg_stream_trace saying why;
 * QARMSG_TOOLONG for a message longer than max_message, given as soon as it
 * is known to be, its bytes then dropped up to its "</msg>" and never held;
 * QARMSG_INCOMPLETE while no whole message is held; QARMSG_EINVAL for a
 * null s or out; QARMSG_ENOMEM, the message left held for the next call.
 * *out is NULL but with QARMSG_OK. */
QARMSG_C_API int QARMSG_CALL qarmsg_stream_next(qarmsg_stream* s, qarmsg_record** out);
/* For the message that qarmsg_stream_next gave last: its number, counted
 * from 1 as the qarmsg tool's error lines count, and the offset of its first
 * byte in the stream, counted from 0 (CR and LF before it passed over). Both
 * 0 before the first.
 * Results: QARMSG_OK; QARMSG_EINVAL for a null pointer. */
QARMSG_C_API int QARMSG_CALL qarmsg_stream_position(const qarmsg_stream* s, size_t* number,
                                                    size_t* offset);
/* Every trace of that message's reading, in order, each with its closing
 * newline, bounded and cut as the last trace is (QARMSG_LAST_TRACE_MAX):
 * kept with the stream, not with the thread, while keeping is on
 * (qarmsg_keep_last_trace); size 0 with keeping off, and then no trace is
 * formatted for the stream. Valid until the stream's next call.
 * Results: QARMSG_OK; QARMSG_EINVAL for a null pointer. */
QARMSG_C_API int QARMSG_CALL qarmsg_stream_trace(const qarmsg_stream* s, const char** text,
                                                 size_t* size);
/* Once qarmsg_stream_next gives QARMSG_INCOMPLETE, whether the stream may
 * end here.
 * Results: QARMSG_OK, *pending 0, when only CR and LF are held;
 * QARMSG_INCOMPLETE with *pending the bytes held, of a message cut short;
 * QARMSG_EINVAL for a null pointer. */
QARMSG_C_API int QARMSG_CALL qarmsg_stream_end(const qarmsg_stream* s, size_t* pending);

/* The most bytes that a last trace or a stream's trace holds, the NUL after
 * it left out. */
#define QARMSG_LAST_TRACE_MAX 4096

/* The last trace: every trace of the calling thread's last build, parse or
 * read, in order, each with its closing newline, and a NUL after the text.
 * Each such call clears it as it begins, other calls leave it, so it only
 * ever holds the thread's last call's traces, or nothing. The text stays
 * valid until the thread's next build, parse or read.
 * It is never longer than QARMSG_LAST_TRACE_MAX: of a call whose traces
 * are longer (a long payload's), it keeps their first bytes and their last,
 * about half the bound each, so that both the cause and the end stay, with
 * a line between them that counts the bytes left out: "[... 10485123 bytes
 * left out ...]". A sink still receives every trace whole.
 *
 * Kept by default; qarmsg_keep_last_trace(0) stops keeping it for every
 * thread (every call's traces are then formatted only for a sink), and
 * qarmsg_last_trace then gives size 0. A call made while
 * keeping was off, or turned off and on again meanwhile by another thread,
 * leaves it empty or with fewer of its traces. A call without memory to
 * format a trace still gives its result, and its last trace lacks that
 * trace.
 *
 * A call made from inside a sink or a release function nests in the call
 * that traced: it neither clears nor adds to that call's last trace, and
 * its own traces are dropped (a sink is never called from inside itself).
 * A call made as the thread ends, from the host's own thread cleanup after
 * the library's (a pthread key destructor, a fiber-local callback), gives
 * its result but keeps no trace.
 *
 * Its cost: keeping formats every trace, as a sink does, and copies it into
 * the thread's own bytes; docs/performance.md has it measured against
 * keeping off.
 *
 * qarmsg_keep_last_trace results: QARMSG_OK; QARMSG_ENOMEM, keeping as it
 * was. qarmsg_last_trace results: QARMSG_OK, the text and its size, size 0
 * for none; QARMSG_EINVAL for a null pointer. */
QARMSG_C_API int QARMSG_CALL qarmsg_keep_last_trace(int on);
QARMSG_C_API int QARMSG_CALL qarmsg_last_trace(const char** text, size_t* size);

/* Sets the sink that receives every trace, formatted; a NULL fn removes it.
 * release(user), when release is not NULL, is called exactly once: when the
 * sink is replaced or removed, after its last call has returned; with a NULL
 * fn, before the setter returns, whatever its result. The setter waits for
 * calls of the old sink in flight, so a sink must not wait for a thread that
 * is setting one. QARMSG_ENOMEM keeps the old sink, and the new one's
 * release is not called.
 * A sink is called on the thread that traced, from several at once (see
 * qarmsg_trace_fn). It may end its thread (pthread_exit, as CPython does to
 * its daemon threads at exit): the call it was in unwinds, freeing what it
 * had made, and returns nothing.
 * Results: QARMSG_OK; QARMSG_ENOMEM. */
QARMSG_C_API int QARMSG_CALL qarmsg_set_trace_sink(qarmsg_trace_fn fn, void* user,
                                                   qarmsg_release_fn release);
/* The same for the dump sink, which receives each trace with its source file
 * and line while dumping is on; its results as qarmsg_set_trace_sink's. */
QARMSG_C_API int QARMSG_CALL qarmsg_set_dump_sink(qarmsg_dump_fn fn, void* user,
                                                  qarmsg_release_fn release);
/* turns the dumps of the library's trace points on or off */
QARMSG_C_API void QARMSG_CALL qarmsg_set_dumping(int on);

#ifdef __cplusplus
}
#endif

#endif
