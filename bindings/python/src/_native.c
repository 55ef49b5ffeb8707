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
    PyErr_Format(PyExc_ValueError, "the library refused the arguments (result %d)", result);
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

/* read_at(data, start, end): read of data[start:end] without a copy */
static PyObject* native_read_at(PyObject* self, PyObject* args) {
    PyObject* bytes;
    Py_ssize_t start, end, size;
    char* data;
    (void)self;
    if (!PyArg_ParseTuple(args, "Onn", &bytes, &start, &end))
        return NULL;
    if (bytes_of(bytes, &data, &size) != 0)
        return NULL;
    if (start < 0 || end < start || end > size) {
        PyErr_SetString(PyExc_IndexError, "no such range of the bytes");
        return NULL;
    }
    return read_with(qarmsg_read, data + start, end - start, kNotRead);
}

/* next_message(data, start) -> the end of the message that begins at
 * start (just past its first "</msg>"), or -1 while there is none */
static PyObject* native_next_message(PyObject* self, PyObject* args) {
    PyObject* bytes;
    Py_ssize_t start, size;
    char* data;
    size_t length = 0;
    (void)self;
    if (!PyArg_ParseTuple(args, "On", &bytes, &start))
        return NULL;
    if (bytes_of(bytes, &data, &size) != 0)
        return NULL;
    if (start < 0 || start > size) {
        PyErr_SetString(PyExc_IndexError, "start is outside the bytes");
        return NULL;
    }
    if (qarmsg_next_message(data + start, (size_t)(size - start), &length) != QARMSG_OK)
        return PyLong_FromLong(-1);
    return PyLong_FromSsize_t(start + (Py_ssize_t)length);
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
    {"read_at", native_read_at, METH_VARARGS, "The strict reading of a range of bytes."},
    {"next_message", native_next_message, METH_VARARGS, "Where the next message ends."},
    {"last_trace", native_last_trace, METH_NOARGS, "The calling thread's last trace."},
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
    if (kept_key == NULL &&
        (kept_key = PyUnicode_InternFromString("qarmsg61._native.kept")) == NULL)
        return NULL;
    return PyModule_Create(&module);
}
