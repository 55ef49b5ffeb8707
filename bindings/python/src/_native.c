/* qarmsg61._native: the package's thin layer over the C interface, written
 * against CPython's limited API so that one build serves every CPython 3
 * from 3.8 on. The record classes are the package's (qarmsg61/__init__.py):
 * tuples of their payloads in text order, which this module makes and reads
 * without calling back into Python on the way. */
#define Py_LIMITED_API 0x03080000
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string.h>

#include "qarmsg61c.h"

/* Set once by _setup and kept for the interpreter's life: the Refused
 * exception, tuple.__new__, and the record class of each kind by code. */
static PyObject* refused_type = NULL;
static PyObject* tuple_new = NULL;
static PyObject* classes = NULL; /* dict: code -> class */
/* the same, by the kind's place in the table, for the readers' fast path */
#define MAX_KINDS 64
static int class_codes[MAX_KINDS];
static PyObject* class_at[MAX_KINDS]; /* borrowed from classes */
static size_t class_count = 0;

/* a trace or other library text as a str, every byte kept */
static PyObject* text_str(const char* text, size_t size) {
    return PyUnicode_DecodeUTF8(text, (Py_ssize_t)size, "surrogateescape");
}

/* every trace of the thread's last build, parse or read, as kept: bounded */
static PyObject* last_trace_str(void) {
    const char* text = "";
    size_t size = 0;
    qarmsg_last_trace(&text, &size);
    return text_str(text, size);
}

/* Raises Refused(what, trace) and returns NULL. */
static PyObject* raise_refused(const char* what) {
    PyObject* trace = last_trace_str();
    PyObject* error;
    if (trace == NULL)
        return NULL;
    error = PyObject_CallFunction(refused_type, "sO", what, trace);
    Py_DECREF(trace);
    if (error != NULL) {
        PyErr_SetObject(refused_type, error);
        Py_DECREF(error);
    }
    return NULL;
}

/* Raises what a result other than QARMSG_OK and QARMSG_REFUSED means. */
static PyObject* raise_result(int result) {
    if (result == QARMSG_ENOMEM)
        return PyErr_NoMemory();
    PyErr_Format(PyExc_ValueError, "the library refused the call: %s (result %d)",
                 qarmsg_result_text(result), result);
    return NULL;
}

/* The bytes of a bytes or bytearray object, borrowed while it lives. */
static int bytes_of(PyObject* obj, char** data, Py_ssize_t* size) {
    if (PyByteArray_Check(obj)) {
        *data = PyByteArray_AsString(obj);
        *size = PyByteArray_Size(obj);
        return 0;
    }
    return PyBytes_AsStringAndSize(obj, data, size);
}

/* raises what a sink kept on the calling thread (the trace sink, below) */
static int raise_kept(void);

/* ---- records */

/* The record of the class registered for the handle's kind: its payloads,
 * each bytes or a tuple of bytes, in text order. */
static PyObject* record_of(const qarmsg_record* rec) {
    const int code = qarmsg_record_code(rec);
    const size_t count = qarmsg_kind_field_count(code);
    PyObject *cls, *values, *args, *record;
    size_t f;
    cls = NULL;
    for (f = 0; f < class_count && cls == NULL; ++f)
        if (class_codes[f] == code)
            cls = class_at[f];
    if (cls == NULL) {
        PyErr_Format(PyExc_SystemError, "no record class for code %d", code);
        return NULL;
    }
    values = PyTuple_New((Py_ssize_t)count);
    if (values == NULL)
        return NULL;
    for (f = 0; f < count; ++f) {
        int field = 0;
        size_t n, i;
        PyObject* value;
        const char* data;
        size_t size;
        qarmsg_kind_field(code, f, &field);
        if (qarmsg_field_is_list(field)) {
            n = qarmsg_record_count(rec, field);
            value = PyTuple_New((Py_ssize_t)n);
            for (i = 0; value != NULL && i < n; ++i) {
                PyObject* item;
                qarmsg_record_get(rec, field, i, &data, &size);
                item = PyBytes_FromStringAndSize(data, (Py_ssize_t)size);
                if (item == NULL || PyTuple_SetItem(value, (Py_ssize_t)i, item) != 0) {
                    Py_DECREF(value);
                    value = NULL;
                }
            }
        } else {
            qarmsg_record_get(rec, field, 0, &data, &size);
            value = PyBytes_FromStringAndSize(data, (Py_ssize_t)size);
        }
        if (value == NULL || PyTuple_SetItem(values, (Py_ssize_t)f, value) != 0) {
            Py_DECREF(values);
            return NULL;
        }
    }
    args = PyTuple_Pack(2, cls, values);
    Py_DECREF(values);
    if (args == NULL)
        return NULL;
    record = PyObject_Call(tuple_new, args, NULL);
    Py_DECREF(args);
    return record;
}

/* Sets one field of a handle from a record's value, which the record class
 * has made bytes, or a tuple of bytes for a list. */
static int set_field(qarmsg_record* rec, int field, PyObject* value) {
    char* data;
    Py_ssize_t size, i, n;
    int result;
    if (!qarmsg_field_is_list(field)) {
        if (PyBytes_AsStringAndSize(value, &data, &size) != 0)
            return -1;
        result = qarmsg_record_set(rec, field, data, (size_t)size);
    } else {
        if (!PyTuple_Check(value)) {
            PyErr_SetString(PyExc_TypeError, "a list field must be a tuple of bytes");
            return -1;
        }
        n = PyTuple_Size(value);
        result = QARMSG_OK;
        for (i = 0; i < n && result == QARMSG_OK; ++i) {
            if (PyBytes_AsStringAndSize(PyTuple_GetItem(value, i), &data, &size) != 0)
                return -1;
            result = qarmsg_record_append(rec, field, data, (size_t)size);
        }
    }
    if (result != QARMSG_OK) {
        raise_result(result);
        return -1;
    }
    return 0;
}

/* build(code, values) -> bytes */
static PyObject* native_build(PyObject* self, PyObject* args) {
    int code, result;
    PyObject *values, *out = NULL;
    qarmsg_record* rec = NULL;
    qarmsg_text text;
    size_t f, count;
    (void)self;
    if (!PyArg_ParseTuple(args, "iO!", &code, &PyTuple_Type, &values))
        return NULL;
    count = qarmsg_kind_field_count(code);
    if (count == 0 || (size_t)PyTuple_Size(values) != count) {
        PyErr_Format(PyExc_TypeError, "no kind of code %d with %zd fields", code,
                     PyTuple_Size(values));
        return NULL;
    }
    result = qarmsg_record_new(code, &rec);
    if (result != QARMSG_OK)
        return raise_result(result);
    for (f = 0; f < count; ++f) {
        int field = 0;
        qarmsg_kind_field(code, f, &field);
        if (set_field(rec, field, PyTuple_GetItem(values, (Py_ssize_t)f)) != 0) {
            qarmsg_record_free(rec);
            return NULL;
        }
    }
    result = qarmsg_build(rec, &text);
    qarmsg_record_free(rec);
    if (raise_kept() != 0) {
        qarmsg_text_free(&text);
        return NULL;
    }
    if (result == QARMSG_REFUSED)
        return raise_refused("the library refused to build the record");
    if (result != QARMSG_OK)
        return raise_result(result);
    out = PyBytes_FromStringAndSize(text.data, (Py_ssize_t)text.size);
    qarmsg_text_free(&text);
    return out;
}

typedef int(QARMSG_CALL* reader_fn)(const char*, size_t, qarmsg_record**);

/* The record that read makes of data[start, end), or Refused. */
static PyObject* read_with(reader_fn read, const char* data, Py_ssize_t size, const char* what) {
    qarmsg_record* rec = NULL;
    PyObject* record;
    const int result = read(data, (size_t)size, &rec);
    if (raise_kept() != 0) {
        qarmsg_record_free(rec);
        return NULL;
    }
    if (result == QARMSG_REFUSED)
        return raise_refused(what);
    if (result != QARMSG_OK)
        return raise_result(result);
    record = record_of(rec);
    qarmsg_record_free(rec);
    return record;
}

/* The record that read makes of a bytes object, or Refused. */
static PyObject* read_bytes(reader_fn read, PyObject* arg, const char* what) {
    char* data;
    Py_ssize_t size;
    if (PyBytes_AsStringAndSize(arg, &data, &size) != 0)
        return NULL;
    return read_with(read, data, size, what);
}

static const char* const kNotParsed = "the parser gives no record of the text";
static const char* const kNotRead = "the text is no message of any kind";

static PyObject* native_parse(PyObject* self, PyObject* arg) {
    (void)self;
    return read_bytes(qarmsg_parse, arg, kNotParsed);
}

static PyObject* native_read(PyObject* self, PyObject* arg) {
    (void)self;
    return read_bytes(qarmsg_read, arg, kNotRead);
}

static PyObject* native_last_trace(PyObject* self, PyObject* unused) {
    (void)self;
    (void)unused;
    return last_trace_str();
}

/* ---- the trace sink */

/* The library's sink is one trampoline, on_trace, set with the first Python
 * sink; the Python callable lives in `sink` and is swapped under the GIL.
 * A swap thus waits for no Python code: a call that took the old callable
 * finishes with its own reference, and a call that takes it after the swap
 * takes the new one. The trampoline reads `on` before it takes the GIL, so
 * that with no callable a trace costs two atomics and no GIL. None removes
 * the library's sink too when no call is past that check (busy is 0): the
 * removal then waits only for calls that return without the GIL, so it is
 * made holding it. Otherwise the trampoline stays, off, until a later None
 * finds busy 0: the library formats every trace for the last trace anyway.
 * No release function: the callable's reference is the setter's to drop,
 * under the GIL it holds. A thread that CPython ends at exit (in a sink, or
 * waiting for the GIL) unwinds through on_trace without its ends: busy
 * stays raised, which only keeps the trampoline set, and the references it
 * took are never dropped, which their interpreter's end makes moot. */
struct sink_state {
    PyObject* fn;  /* the callable, or NULL: under the GIL */
    int installed; /* the library's sink is on_trace: under the GIL */
    int on;        /* fn is not NULL; atomic */
    int busy;      /* trampoline calls past their check of on; atomic */
};
static struct sink_state sink; /* on_trace's user */

#define ATOMIC_LOAD(p) __atomic_load_n((p), __ATOMIC_SEQ_CST)
#define ATOMIC_STORE(p, v) __atomic_store_n((p), (v), __ATOMIC_SEQ_CST)
#define ATOMIC_ADD(p, v) __atomic_fetch_add((p), (v), __ATOMIC_SEQ_CST)

/* A sink's KeyboardInterrupt or SystemExit is not the sink's to swallow:
 * it is kept in the dict of the thread that traced, whose call raises it as
 * the library returns (a later call of that thread, if that one could not).
 * Until then the thread's traces skip the callable, so that Ctrl-C runs no
 * more Python code of the call. GeneratorExit, a generator's own, is
 * reported as any other exception. kept_threads counts the threads that
 * keep one, so that a call looks at no dict while none does. Under the
 * GIL. */
static PyObject* kept_key = NULL;
static Py_ssize_t kept_threads = 0;

static PyObject* kept_here(void) {
    PyObject* dict = PyThreadState_GetDict();
    return dict == NULL ? NULL : PyDict_GetItem(dict, kept_key);
}

/* Raises what a sink kept on this thread: -1 then, else 0. After each call
 * of the library that traces. */
static int raise_kept(void) {
    PyObject *dict, *kept, *type, *value, *tb;
    if (kept_threads == 0)
        return 0;
    dict = PyThreadState_GetDict();
    kept = dict == NULL ? NULL : PyDict_GetItem(dict, kept_key);
    if (kept == NULL)
        return 0;
    type = PyTuple_GetItem(kept, 0);
    value = PyTuple_GetItem(kept, 1);
    tb = PyTuple_GetItem(kept, 2);
    Py_INCREF(type);
    Py_INCREF(value);
    if (tb == Py_None)
        tb = NULL;
    else
        Py_INCREF(tb);
    if (PyDict_DelItem(dict, kept_key) == 0)
        --kept_threads;
    else
        PyErr_Clear();
    PyErr_Restore(type, value, tb);
    return -1;
}

/* The callable's exception, which is set: kept when the thread is Python's
 * own and it is KeyboardInterrupt or SystemExit, else unraisable. */
static void sink_failed(PyObject* fn, int python_thread) {
    PyObject *type, *value, *tb, *dict, *kept;
    if (!python_thread || !(PyErr_ExceptionMatches(PyExc_KeyboardInterrupt) ||
                            PyErr_ExceptionMatches(PyExc_SystemExit))) {
        PyErr_WriteUnraisable(fn);
        return;
    }
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb != NULL && value != NULL)
        PyException_SetTraceback(value, tb);
    dict = PyThreadState_GetDict();
    kept = dict == NULL || value == NULL ? NULL : PyTuple_Pack(3, type, value, tb ? tb : Py_None);
    if (kept != NULL && PyDict_SetItem(dict, kept_key, kept) == 0) {
        ++kept_threads;
        Py_DECREF(kept);
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(tb);
        return;
    }
    Py_XDECREF(kept); /* no memory to keep it: reported as any other */
    PyErr_Clear();
    PyErr_Restore(type, value, tb);
    PyErr_WriteUnraisable(fn);
}

/* The library's sink, on whichever thread traced: that thread holds the GIL
 * when a call of this module traced. An exception of the callable other
 * than those kept goes to sys.unraisablehook: the library is not to see
 * it. */
static void QARMSG_CALL on_trace(void* user, const char* text) {
    struct sink_state* const s = (struct sink_state*)user;
    PyGILState_STATE gil;
    PyObject *fn, *line, *result;
    int python_thread;
    ATOMIC_ADD(&s->busy, 1);
    if (!ATOMIC_LOAD(&s->on)) {
        ATOMIC_ADD(&s->busy, -1);
        return;
    }
    python_thread = PyGILState_GetThisThreadState() != NULL;
    gil = PyGILState_Ensure();
    fn = s->fn;
    if (fn != NULL && (kept_threads == 0 || kept_here() == NULL)) {
        Py_INCREF(fn);
        line = text_str(text, strlen(text));
        result = line == NULL ? NULL : PyObject_CallFunctionObjArgs(fn, line, NULL);
        if (result == NULL)
            sink_failed(fn, python_thread);
        Py_XDECREF(result);
        Py_XDECREF(line);
        Py_DECREF(fn);
    }
    PyGILState_Release(gil);
    ATOMIC_ADD(&s->busy, -1);
}

/* set_trace_sink(callable or None), holding the GIL throughout. */
static PyObject* native_set_trace_sink(PyObject* self, PyObject* fn) {
    PyObject* old = sink.fn;
    (void)self;
    if (fn != Py_None && !PyCallable_Check(fn)) {
        PyErr_SetString(PyExc_TypeError, "the sink must be callable or None");
        return NULL;
    }
    if (fn != Py_None && !sink.installed) {
        /* replaces the sink that only keeps the last trace, whose calls in
         * flight need no GIL */
        const int result = qarmsg_set_trace_sink(on_trace, &sink, NULL);
        if (result != QARMSG_OK)
            return raise_result(result);
        sink.installed = 1;
    }
    if (fn == Py_None) {
        sink.fn = NULL;
    } else {
        Py_INCREF(fn);
        sink.fn = fn;
    }
    ATOMIC_STORE(&sink.on, sink.fn != NULL);
    if (sink.fn == NULL && sink.installed && ATOMIC_LOAD(&sink.busy) == 0 &&
        qarmsg_set_trace_sink(NULL, NULL, NULL) == QARMSG_OK)
        sink.installed = 0;
    Py_XDECREF(old); /* last: dropping it may run Python code, which may set a sink */
    Py_RETURN_NONE;
}

/* ---- the stream reader */

/* A qarmsg_stream as a Python object: the push form (feed, end) under
 * Decoder and aiter_records, and the pull form (an iterator over a source)
 * that iter_records returns. The source is bytes, fed a slice at a time, or
 * a callable that gives the bytes of one read, b"" at the end.
 * A sink's KeyboardInterrupt or SystemExit raised after a message was read
 * loses nothing: what was made waits in `owed`, given first by the next
 * call. One call at a time: a sink or a source that reenters the object, or
 * another thread while a sink has given the GIL up, is refused. */
enum { ERRORS_RAISE = 0, ERRORS_SKIP = 1, ERRORS_YIELD = 2 };
enum { FEED_SLICE = 1 << 16 };
/* A stream that drops an over-long message holds no more of it than what
 * may begin its "</msg>". */
#define DROPPING_HOLDS (sizeof "</msg>" - 2)

typedef struct {
    PyObject ob_base; /* PyObject_HEAD */
    qarmsg_stream* s;
    int mode;
    int errors;
    size_t max_message;
    PyObject* source;       /* NULL, bytes or a callable */
    Py_ssize_t source_at;   /* bytes: fed up to here */
    PyObject* owed;         /* a list, or NULL */
    unsigned long long fed; /* the stream's bytes so far */
    int too_long;           /* the last message given was over-long */
    int busy;
    int ended;
} StreamObject;

static PyObject* stream_type = NULL;

static PyObject* make_refused(PyObject* what, PyObject* trace, size_t number, size_t offset) {
    return PyObject_CallFunction(refused_type, "OOnn", what, trace, (Py_ssize_t)number - 1,
                                 (Py_ssize_t)offset);
}

/* The Refused of the message the stream gave last, from its position and
 * its own traces. */
static PyObject* stream_refusal(StreamObject* self, int result) {
    const char* text = "";
    size_t size = 0, number = 0, offset = 0;
    PyObject *what, *trace, *error = NULL;
    qarmsg_stream_position(self->s, &number, &offset);
    qarmsg_stream_trace(self->s, &text, &size);
    if (result == QARMSG_TOOLONG)
        what = PyUnicode_FromFormat("the message is longer than max_message, %zu bytes",
                                    self->max_message);
    else
        what = PyUnicode_FromString(self->mode == QARMSG_STREAM_READ ? kNotRead : kNotParsed);
    trace = what == NULL ? NULL : text_str(text, size);
    if (trace != NULL)
        error = make_refused(what, trace, number, offset);
    Py_XDECREF(what);
    Py_XDECREF(trace);
    return error;
}

/* One qarmsg_stream_next: 1 with *out a record, 2 with *out a Refused, 0
 * while no message is whole, -1 with an exception. */
static int stream_step(StreamObject* self, PyObject** out) {
    qarmsg_record* rec = NULL;
    const int result = qarmsg_stream_next(self->s, &rec);
    PyObject* made;
    *out = NULL;
    if (result == QARMSG_OK) {
        made = record_of(rec);
        qarmsg_record_free(rec);
        self->too_long = 0;
    } else if (result == QARMSG_REFUSED || result == QARMSG_TOOLONG) {
        made = stream_refusal(self, result);
        self->too_long = result == QARMSG_TOOLONG;
    } else {
        if (raise_kept() != 0)
            return -1;
        if (result == QARMSG_INCOMPLETE)
            return 0;
        raise_result(result);
        return -1;
    }
    if (made == NULL)
        return -1;
    if (raise_kept() != 0) {
        if ((self->owed == NULL && (self->owed = PyList_New(0)) == NULL) ||
            PyList_Append(self->owed, made) != 0)
            PyErr_Clear(); /* no memory to keep it: the interrupt comes first */
        Py_DECREF(made);
        return -1;
    }
    *out = made;
    return result == QARMSG_OK ? 1 : 2;
}

/* The first owed result, as stream_step gives it, or 0 when none is. */
static int stream_owed(StreamObject* self, PyObject** out) {
    *out = NULL;
    if (self->owed == NULL || PyList_Size(self->owed) == 0)
        return 0;
    *out = PyList_GetItem(self->owed, 0);
    Py_INCREF(*out);
    if (PyList_SetSlice(self->owed, 0, 1, NULL) != 0) {
        Py_CLEAR(*out);
        return -1;
    }
    return PyObject_IsInstance(*out, refused_type) ? 2 : 1;
}

static int stream_feed_bytes(StreamObject* self, const char* data, Py_ssize_t size) {
    const int result = qarmsg_stream_feed(self->s, data, (size_t)size);
    if (result != QARMSG_OK) {
        raise_result(result);
        return -1;
    }
    self->fed += (unsigned long long)size;
    return 0;
}

/* Feeds the source's next bytes: 1, 0 at its end, -1 with an exception. */
static int stream_refill(StreamObject* self) {
    PyObject* got;
    char* data;
    Py_ssize_t size;
    int done;
    if (self->source == NULL) {
        PyErr_SetString(PyExc_TypeError, "a stream without a source is fed, not iterated");
        return -1;
    }
    if (PyBytes_Check(self->source)) {
        const Py_ssize_t rest = PyBytes_Size(self->source) - self->source_at;
        if (rest <= 0)
            return 0;
        size = rest < FEED_SLICE ? rest : FEED_SLICE;
        if (stream_feed_bytes(self, PyBytes_AsString(self->source) + self->source_at, size) != 0)
            return -1;
        self->source_at += size;
        return 1;
    }
    got = PyObject_CallObject(self->source, NULL);
    if (got == NULL)
        return -1;
    if (!PyBytes_Check(got) && !PyByteArray_Check(got)) {
        PyObject* copy = PyUnicode_Check(got) ? NULL : PyBytes_FromObject(got);
        if (copy == NULL) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "the source gave %s, not bytes: is it a binary file?",
                         PyUnicode_Check(got) ? "str" : "something else");
        }
        Py_DECREF(got);
        if (copy == NULL)
            return -1;
        got = copy;
    }
    done = bytes_of(got, &data, &size);
    if (done == 0 && size > 0)
        done = stream_feed_bytes(self, data, size) == 0 ? 1 : -1;
    Py_DECREF(got);
    return done;
}

/* At the end of the stream: 0 when it may end here, else 2 with *out the
 * Refused of the message it ends inside. */
static int stream_end_check(StreamObject* self, PyObject** out) {
    size_t pending = 0, number = 0, offset = 0;
    PyObject *what, *trace;
    *out = NULL;
    self->ended = 1;
    if (qarmsg_stream_end(self->s, &pending) == QARMSG_OK)
        return 0;
    qarmsg_stream_position(self->s, &number, &offset);
    if (!self->too_long || pending > DROPPING_HOLDS) {
        /* the message after the last given, its line ends passed over */
        ++number;
        offset = (size_t)(self->fed - pending);
    } /* else the over-long message given last, never ended */
    what = PyUnicode_FromString("the stream ends inside a message");
    trace = PyUnicode_FromString("");
    if (what != NULL && trace != NULL)
        *out = make_refused(what, trace, number, offset);
    Py_XDECREF(what);
    Py_XDECREF(trace);
    return *out == NULL ? -1 : 2;
}

static int stream_enter(StreamObject* self) {
    if (self->busy) {
        PyErr_SetString(PyExc_ValueError, "the stream is already being read");
        return -1;
    }
    self->busy = 1;
    return 0;
}

/* The pull form: the next record, or Refused as errors says, reading the
 * source when no message is whole. */
static PyObject* stream_pull(StreamObject* self) {
    for (;;) {
        PyObject* made;
        int got = stream_owed(self, &made);
        if (got == 0 && !self->ended) {
            got = stream_step(self, &made);
            if (got == 0) {
                const int more = stream_refill(self);
                if (more > 0)
                    continue;
                if (more == 0)
                    got = stream_end_check(self, &made);
                else
                    got = -1;
            }
        }
        if (got <= 0)
            return NULL; /* at the end, StopIteration */
        if (got == 1 || self->errors == ERRORS_YIELD)
            return made;
        if (self->errors == ERRORS_RAISE) {
            PyErr_SetObject(refused_type, made);
            Py_DECREF(made);
            return NULL;
        }
        Py_DECREF(made);
    }
}

static PyObject* stream_iternext(PyObject* op) {
    StreamObject* self = (StreamObject*)op;
    PyObject* out;
    if (stream_enter(self) != 0)
        return NULL;
    out = stream_pull(self);
    self->busy = 0;
    return out;
}

/* Every result held whole, owed ones first, added to the owed list, which
 * is then handed out: NULL with an exception, the list kept owed. */
static PyObject* stream_drain(StreamObject* self) {
    PyObject *list, *made;
    int got;
    if (self->owed == NULL && (self->owed = PyList_New(0)) == NULL)
        return NULL;
    while ((got = stream_step(self, &made)) > 0) {
        const int appended = PyList_Append(self->owed, made);
        Py_DECREF(made);
        if (appended != 0)
            return NULL;
    }
    if (got < 0)
        return NULL;
    list = self->owed;
    self->owed = NULL;
    return list;
}

/* feed(data) -> [record or Refused, ...] */
static PyObject* stream_feed(PyObject* op, PyObject* arg) {
    StreamObject* self = (StreamObject*)op;
    PyObject* out = NULL;
    char* data;
    Py_ssize_t size;
    if (bytes_of(arg, &data, &size) != 0)
        return NULL;
    if (self->ended) {
        PyErr_SetString(PyExc_ValueError, "the stream has ended");
        return NULL;
    }
    if (stream_enter(self) != 0)
        return NULL;
    if (stream_feed_bytes(self, data, size) == 0)
        out = stream_drain(self);
    self->busy = 0;
    return out;
}

/* end(raise_cut) -> what is still owed, and the Refused of a stream that
 * ends inside a message unless raise_cut, which raises it instead. */
static PyObject* stream_end(PyObject* op, PyObject* arg) {
    StreamObject* self = (StreamObject*)op;
    PyObject *list = NULL, *made = NULL;
    const int raise_cut = PyObject_IsTrue(arg);
    int got;
    if (raise_cut < 0 || stream_enter(self) != 0)
        return NULL;
    if (self->ended) {
        self->busy = 0;
        return PyList_New(0);
    }
    list = stream_drain(self);
    got = list == NULL ? -1 : stream_end_check(self, &made);
    if (got == 2 && raise_cut) {
        PyErr_SetObject(refused_type, made);
        Py_CLEAR(list);
    } else if (got == 2 && PyList_Append(list, made) != 0) {
        Py_CLEAR(list);
    } else if (got < 0) {
        Py_CLEAR(list);
    }
    Py_XDECREF(made);
    self->busy = 0;
    return list;
}

/* Stream(mode, max_message, errors, source) */
static PyObject* stream_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    int mode, errors, result;
    Py_ssize_t max_message;
    PyObject* source;
    StreamObject* self;
    allocfunc alloc;
    if (kwargs != NULL && PyDict_Size(kwargs) != 0) {
        PyErr_SetString(PyExc_TypeError, "Stream takes no keywords");
        return NULL;
    }
    if (!PyArg_ParseTuple(args, "iniO", &mode, &max_message, &errors, &source))
        return NULL;
    if (max_message < 0 || errors < ERRORS_RAISE || errors > ERRORS_YIELD ||
        (source != Py_None && !PyBytes_Check(source) && !PyCallable_Check(source))) {
        PyErr_SetString(PyExc_ValueError, "no such stream");
        return NULL;
    }
    alloc = (allocfunc)PyType_GetSlot(type, Py_tp_alloc);
    self = (StreamObject*)alloc(type, 0);
    if (self == NULL)
        return NULL;
    result = qarmsg_stream_new(mode, (size_t)max_message, &self->s);
    if (result != QARMSG_OK) {
        Py_DECREF(self);
        return raise_result(result);
    }
    self->mode = mode;
    self->errors = errors;
    self->max_message = (size_t)max_message;
    if (source != Py_None) {
        Py_INCREF(source);
        self->source = source;
    }
    return (PyObject*)self;
}

static int stream_traverse(PyObject* op, visitproc visit, void* arg) {
    StreamObject* self = (StreamObject*)op;
    Py_VISIT(self->source);
    Py_VISIT(self->owed);
    return 0;
}

static int stream_clear(PyObject* op) {
    StreamObject* self = (StreamObject*)op;
    Py_CLEAR(self->source);
    Py_CLEAR(self->owed);
    return 0;
}

static void stream_dealloc(PyObject* op) {
    PyTypeObject* type = Py_TYPE(op);
    freefunc tp_free = (freefunc)PyType_GetSlot(type, Py_tp_free);
    PyObject_GC_UnTrack(op);
    stream_clear(op);
    qarmsg_stream_free(((StreamObject*)op)->s);
    tp_free(op);
    Py_DECREF(type);
}

static PyMethodDef stream_methods[] = {
    {"feed", stream_feed, METH_O, "Feeds bytes: the list of what they completed."},
    {"end", stream_end, METH_O, "Ends the stream: what was still owed."},
    {NULL, NULL, 0, NULL}};

static PyType_Slot stream_slots[] = {
    {Py_tp_doc, (void*)"The library's stream reader: a qarmsg_stream."},
    {Py_tp_new, (void*)stream_new},
    {Py_tp_dealloc, (void*)stream_dealloc},
    {Py_tp_traverse, (void*)stream_traverse},
    {Py_tp_clear, (void*)stream_clear},
    {Py_tp_iter, (void*)PyObject_SelfIter},
    {Py_tp_iternext, (void*)stream_iternext},
    {Py_tp_methods, (void*)stream_methods},
    {0, NULL}};

static PyType_Spec stream_spec = {"qarmsg61._native.Stream", sizeof(StreamObject), 0,
                                  Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, stream_slots};

/* ---- the table of kinds, and the package's classes */

/* kinds() -> ((code, tag, name, ((field, name, is_list), ...)), ...) */
static PyObject* native_kinds(PyObject* self, PyObject* unused) {
    const size_t count = qarmsg_kind_count();
    PyObject* kinds = PyTuple_New((Py_ssize_t)count);
    size_t k, f;
    (void)self;
    (void)unused;
    for (k = 0; kinds != NULL && k < count; ++k) {
        int code = 0;
        const char *tag = NULL, *name = NULL;
        size_t n;
        PyObject *fields, *kind;
        qarmsg_kind_at(k, &code, &tag, &name);
        n = qarmsg_kind_field_count(code);
        fields = PyTuple_New((Py_ssize_t)n);
        for (f = 0; fields != NULL && f < n; ++f) {
            int field = 0;
            PyObject* item;
            qarmsg_kind_field(code, f, &field);
            item = Py_BuildValue("(isO)", field, qarmsg_field_name(field),
                                 qarmsg_field_is_list(field) ? Py_True : Py_False);
            if (item == NULL || PyTuple_SetItem(fields, (Py_ssize_t)f, item) != 0) {
                Py_DECREF(fields);
                fields = NULL;
            }
        }
        kind = fields == NULL ? NULL : Py_BuildValue("(issN)", code, tag, name, fields);
        if (kind == NULL || PyTuple_SetItem(kinds, (Py_ssize_t)k, kind) != 0) {
            Py_DECREF(kinds);
            kinds = NULL;
        }
    }
    return kinds;
}

/* _setup(Refused, tuple.__new__, {code: class}) */
static PyObject* native_setup(PyObject* self, PyObject* args) {
    PyObject *refused, *new_fn, *by_code;
    size_t k;
    (void)self;
    if (!PyArg_ParseTuple(args, "OOO!", &refused, &new_fn, &PyDict_Type, &by_code))
        return NULL;
    if (qarmsg_kind_count() > MAX_KINDS) {
        PyErr_SetString(PyExc_SystemError, "more kinds than the module holds");
        return NULL;
    }
    Py_INCREF(refused);
    Py_INCREF(new_fn);
    Py_INCREF(by_code);
    Py_XDECREF(refused_type);
    Py_XDECREF(tuple_new);
    Py_XDECREF(classes);
    refused_type = refused;
    tuple_new = new_fn;
    classes = by_code;
    class_count = 0;
    for (k = 0; k < qarmsg_kind_count(); ++k) {
        int code = 0;
        PyObject *key, *cls;
        qarmsg_kind_at(k, &code, NULL, NULL);
        key = PyLong_FromLong(code);
        if (key == NULL)
            return NULL;
        cls = PyDict_GetItem(by_code, key);
        Py_DECREF(key);
        if (cls == NULL) {
            PyErr_Format(PyExc_ValueError, "no record class for code %d", code);
            return NULL;
        }
        class_codes[class_count] = code;
        class_at[class_count++] = cls;
    }
    Py_RETURN_NONE;
}

static PyObject* native_version(PyObject* self, PyObject* unused) {
    (void)self;
    (void)unused;
    return PyUnicode_FromString(qarmsg_version());
}

static PyMethodDef methods[] = {
    {"kinds", native_kinds, METH_NOARGS, "The table of kinds, in code order."},
    {"_setup", native_setup, METH_VARARGS, "Registers the package's classes."},
    {"build", native_build, METH_VARARGS, "The text of a kind's payloads."},
    {"parse", native_parse, METH_O, "The lenient parse of a text."},
    {"read", native_read, METH_O, "The strict reading of a text."},
    {"last_trace", native_last_trace, METH_NOARGS,
     "Every trace of the calling thread's last build, parse or read."},
    {"set_trace_sink", native_set_trace_sink, METH_O, "Sets or removes the trace sink."},
    {"version", native_version, METH_NOARGS, "The library's version."},
    {NULL, NULL, 0, NULL}};

static struct PyModuleDef module = {PyModuleDef_HEAD_INIT,
                                    "qarmsg61._native",
                                    "The C interface of qarmsg61, for the package.",
                                    -1,
                                    methods,
                                    NULL,
                                    NULL,
                                    NULL,
                                    NULL};

PyMODINIT_FUNC PyInit__native(void) {
    PyObject* m;
    if (kept_key == NULL &&
        (kept_key = PyUnicode_InternFromString("qarmsg61._native.kept")) == NULL)
        return NULL;
    if (stream_type == NULL && (stream_type = PyType_FromSpec(&stream_spec)) == NULL)
        return NULL;
    m = PyModule_Create(&module);
    if (m == NULL)
        return NULL;
    Py_INCREF(stream_type);
    if (PyModule_AddObject(m, "Stream", stream_type) != 0) {
        Py_DECREF(stream_type);
        Py_CLEAR(m);
    }
    return m;
}
