/* qarmsg61._native: the package's thin layer over the C interface, written
 * against CPython's limited API so that one build serves every CPython 3
 * from 3.8 on. The record classes are this module's: one C type a kind,
 * made from the list of kinds, each a tuple of its payloads in text order,
 * which read and parse make straight from the library's record. The
 * classes and Refused are the module's state; the trace sink is the
 * process's, as the library's registry is, so the module serves one
 * interpreter. */
#define Py_LIMITED_API 0x03080000
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <stdio.h>
#include <string.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

#include "qarmsg61c.h"

/* The bytes of text, or of a record's payloads, from which build, read and
 * parse give the GIL up while the library works, and copy a payload of that
 * size without it. Far above hashlib's 2 KiB: the library reads and copies
 * at memcpy's pace, about 0.4 us for 2 KiB, where a hand-off of the GIL
 * between threads that want it costs 5 to 8 us. Measured with 4 threads
 * reading on 4 CPUs: giving it up made them slower than holding it up to
 * 12 KiB (8 KiB: 7.9 us a read against 1.0), about even at 16 KiB (8.0
 * against 10.9), and 2 to 3 times faster from 24 KiB on (48 KiB: 9.2
 * against 22.1); alone, a release costs about 0.05 us. */
enum { GIL_RELEASE_MIN = 16 * 1024 };

/* ---- the list of kinds, as this module uses it */

enum {
#define QARMSG_KIND(ID, code, tag, name, Record, fields) K_##ID,
#include "QarMsgKinds.def"
    KIND_COUNT
};
enum { MAX_FIELDS = 2 };

struct field_info {
    int field; /* QARMSG_FIELD_*, 0 after the last */
    int is_list;
};

struct kind_info {
    int code;
    const char* tag;
    const char* name; /* as the traces give it */
    struct field_info fields[MAX_FIELDS + 1];
};

static const struct kind_info kinds[KIND_COUNT] = {
#define QARMSG_TEXT(FIELD, member, TAG) {QARMSG_FIELD_##FIELD, 0},
#define QARMSG_BARE(FIELD, member) {QARMSG_FIELD_##FIELD, 0},
#define QARMSG_LIST(FIELD, member, TAG) {QARMSG_FIELD_##FIELD, 1},
#define QARMSG_KIND(ID, code, tag, name, Record, fields) {code, tag, name, {fields}},
#include "QarMsgKinds.def"
};

/* by QARMSG_FIELD_*: the name of the field in the tool's JSON */
static const char* const field_names[QARMSG_FIELD_END] = {
    NULL,
#define QARMSG_FIELD(ID, name) name,
#include "QarMsgKinds.def"
};

static Py_ssize_t field_count(int k) {
    Py_ssize_t n = 0;
    while (n < MAX_FIELDS && kinds[k].fields[n].field != 0)
        ++n;
    return n;
}

static const char* field_name(int k, Py_ssize_t i) {
    return field_names[kinds[k].fields[i].field];
}

static int kind_of_code(int code) {
    int k;
    for (k = 0; k < KIND_COUNT; ++k)
        if (kinds[k].code == code)
            return k;
    return -1;
}

/* ---- the module's state */

typedef struct {
    PyObject* record;              /* Record, the classes' base */
    PyObject* classes[KIND_COUNT]; /* each kind's, in code order */
    PyObject* class_tuple;         /* the same, for kinds() */
    PyObject* stream_type;
    PyObject* refused; /* Refused, from _setup */
    int counted;       /* counted in owner.live */
} module_state;

static module_state* state_of(PyObject* module) {
    return (module_state*)PyModule_GetState(module);
}

/* The interpreter the module serves, told by its sys.modules, which it
 * never reads, and how many module objects it holds: one interpreter at a
 * time, since the library's sinks are one per process. Under the GIL. */
static struct {
    PyObject* interpreter;
    Py_ssize_t live;
} owner;

/* ---- errors */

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

static int need_refused(module_state* st) {
    if (st->refused != NULL)
        return 0;
    PyErr_SetString(PyExc_SystemError, "qarmsg61._native is not set up: import qarmsg61");
    return -1;
}

/* Raises Refused(what, trace) and returns NULL. */
static PyObject* raise_refused(module_state* st, const char* what) {
    PyObject *trace, *error;
    if (need_refused(st) != 0 || (trace = last_trace_str()) == NULL)
        return NULL;
    error = PyObject_CallFunction(st->refused, "sO", what, trace);
    Py_DECREF(trace);
    if (error != NULL) {
        PyErr_SetObject(st->refused, error);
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

/* the name of an object's type, for messages: the limited API has no
 * tp_name */
static PyObject* type_name(PyObject* obj) {
    return PyObject_GetAttrString((PyObject*)Py_TYPE(obj), "__name__");
}

static PyObject* type_error_not_bytes(const char* what, PyObject* value) {
    PyObject* name;
    if (PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be bytes, not str: encode it first", what);
        return NULL;
    }
    name = type_name(value);
    if (name != NULL) {
        PyErr_Format(PyExc_TypeError, "%s must be bytes, not %U", what, name);
        Py_DECREF(name);
    }
    return NULL;
}

/* The bytes of a bytes-like object, as a bytes object of its own. A
 * bytearray or a memoryview is copied: the call that gives the GIL up then
 * reads bytes that no other thread can change or free meanwhile. */
static PyObject* bytes_arg(const char* what, PyObject* value) {
    if (PyBytes_CheckExact(value) || PyBytes_Check(value)) {
        Py_INCREF(value);
        return value;
    }
    if (PyByteArray_Check(value))
        return PyBytes_FromStringAndSize(PyByteArray_AsString(value), PyByteArray_Size(value));
    if (PyMemoryView_Check(value))
        return PyBytes_FromObject(value);
    return type_error_not_bytes(what, value);
}

/* raises what a sink kept on the calling thread (the trace sink, below) */
static int raise_kept(void);

/* ---- the record classes
 *
 * Each kind's class is a tuple of its payloads, bytes or a tuple of bytes
 * for a list, made only through its own __new__ or by read and parse, which
 * both check each payload's type. Each kind has its own __new__, __repr__,
 * _replace and _asdict, expanded from the list, so that none looks its
 * kind up. */

static PyObject* empty_bytes(void) {
    return PyBytes_FromStringAndSize(NULL, 0);
}

/* A list field's value: a tuple of bytes from any iterable of bytes-like
 * objects; the tuple itself when it is one of bytes. */
static PyObject* list_payload(const char* name, PyObject* value) {
    PyObject *items, *out;
    Py_ssize_t i, n;
    if (PyTuple_CheckExact(value)) {
        n = PyTuple_Size(value);
        for (i = 0; i < n && PyBytes_CheckExact(PyTuple_GetItem(value, i)); ++i) {
        }
        if (i == n) {
            Py_INCREF(value);
            return value;
        }
    }
    if (PyBytes_Check(value) || PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be an iterable of bytes", name);
        return NULL;
    }
    items = PySequence_List(value);
    if (items == NULL)
        return NULL;
    n = PyList_Size(items);
    out = PyTuple_New(n);
    for (i = 0; out != NULL && i < n; ++i) {
        PyObject* item = bytes_arg(name, PyList_GetItem(items, i));
        if (item == NULL || PyTuple_SetItem(out, i, item) != 0)
            Py_CLEAR(out);
    }
    Py_DECREF(items);
    return out;
}

/* A field's value from what was given for it, NULL for nothing */
static PyObject* payload(int k, Py_ssize_t i, PyObject* value) {
    const int is_list = kinds[k].fields[i].is_list;
    if (value == NULL)
        return is_list ? PyTuple_New(0) : empty_bytes();
    return is_list ? list_payload(field_name(k, i), value) : bytes_arg(field_name(k, i), value);
}

/* The record of type (a kind's class, or a Python subclass of it) with
 * these values, each as given or NULL for nothing. */
static PyObject* record_make(PyTypeObject* type, int k, PyObject* const* given) {
    const Py_ssize_t n = field_count(k);
    PyObject* values[MAX_FIELDS];
    PyObject* record;
    Py_ssize_t i;
    for (i = 0; i < n; ++i) {
        values[i] = payload(k, i, given[i]);
        if (values[i] == NULL) {
            while (i-- > 0)
                Py_DECREF(values[i]);
            return NULL;
        }
    }
    record = PyType_GenericAlloc(type, n);
    for (i = 0; i < n; ++i) {
        if (record == NULL)
            Py_DECREF(values[i]);
        else
            PyTuple_SetItem(record, i, values[i]); /* takes it; the record is new */
    }
    return record;
}

/* the field of kind k named by key, a str, or -1 */
static Py_ssize_t field_named(int k, PyObject* key) {
    const Py_ssize_t n = field_count(k);
    Py_ssize_t i;
    if (!PyUnicode_Check(key))
        return -1;
    for (i = 0; i < n; ++i)
        if (PyUnicode_CompareWithASCIIString(key, field_name(k, i)) == 0)
            return i;
    return -1;
}

static char class_names[KIND_COUNT][32]; /* "AddTargets": the trace name's capitalised words */

static PyObject* record_new(PyTypeObject* type, PyObject* args, PyObject* kwargs, int k) {
    const Py_ssize_t n = field_count(k), nargs = PyTuple_Size(args);
    const char* const cls = class_names[k];
    PyObject* given[MAX_FIELDS] = {NULL};
    PyObject *key, *value;
    Py_ssize_t i, at = 0;
    if (nargs > n) {
        PyErr_Format(PyExc_TypeError, "%s takes at most %zd payloads (%zd given)", cls, n, nargs);
        return NULL;
    }
    for (i = 0; i < nargs; ++i)
        given[i] = PyTuple_GetItem(args, i);
    while (kwargs != NULL && PyDict_Next(kwargs, &at, &key, &value)) {
        i = field_named(k, key);
        if (i < 0) {
            PyErr_Format(PyExc_TypeError, "%s has no field %R", cls, key);
            return NULL;
        }
        if (given[i] != NULL) {
            PyErr_Format(PyExc_TypeError, "%s got %R twice", cls, key);
            return NULL;
        }
        given[i] = value;
    }
    return record_make(type, k, given);
}

static PyObject* record_repr(PyObject* self, int k) {
    const Py_ssize_t n = field_count(k);
    PyObject *name, *pieces, *sep, *body, *out = NULL;
    Py_ssize_t i;
    name = PyObject_GetAttrString((PyObject*)Py_TYPE(self), "__name__");
    pieces = name == NULL ? NULL : PyList_New(0);
    for (i = 0; pieces != NULL && i < n; ++i) {
        PyObject* piece = PyUnicode_FromFormat("%s=%R", field_name(k, i), PyTuple_GetItem(self, i));
        if (piece == NULL || PyList_Append(pieces, piece) != 0)
            Py_CLEAR(pieces);
        Py_XDECREF(piece);
    }
    sep = pieces == NULL ? NULL : PyUnicode_FromString(", ");
    body = sep == NULL ? NULL : PyUnicode_Join(sep, pieces);
    if (body != NULL)
        out = PyUnicode_FromFormat("%U(%U)", name, body);
    Py_XDECREF(body);
    Py_XDECREF(sep);
    Py_XDECREF(pieces);
    Py_XDECREF(name);
    return out;
}

/* _replace(**fields): a record of the same class with those fields new, as
 * a namedtuple's */
static PyObject* record_replace(PyObject* self, PyObject* args, PyObject* kwargs, int k) {
    const Py_ssize_t n = field_count(k);
    PyObject* given[MAX_FIELDS];
    PyObject *key, *value, *unknown = NULL, *out;
    Py_ssize_t i, at = 0;
    if (PyTuple_Size(args) != 0) {
        PyErr_SetString(PyExc_TypeError, "_replace takes its fields by name only");
        return NULL;
    }
    for (i = 0; i < n; ++i)
        given[i] = PyTuple_GetItem(self, i);
    while (kwargs != NULL && PyDict_Next(kwargs, &at, &key, &value)) {
        i = field_named(k, key);
        if (i >= 0) {
            given[i] = value;
        } else if ((unknown == NULL && (unknown = PyList_New(0)) == NULL) ||
                   PyList_Append(unknown, key) != 0) {
            Py_XDECREF(unknown);
            return NULL;
        }
    }
    if (unknown != NULL) {
        PyErr_Format(PyExc_ValueError, "Got unexpected field names: %R", unknown);
        Py_DECREF(unknown);
        return NULL;
    }
    out = record_make(Py_TYPE(self), k, given);
    return out;
}

/* _asdict(): {field: value}, as a namedtuple's */
static PyObject* record_asdict(PyObject* self, int k) {
    const Py_ssize_t n = field_count(k);
    PyObject* out = PyDict_New();
    Py_ssize_t i;
    for (i = 0; out != NULL && i < n; ++i)
        if (PyDict_SetItemString(out, field_name(k, i), PyTuple_GetItem(self, i)) != 0)
            Py_CLEAR(out);
    return out;
}

#define QARMSG_KIND(ID, code, tag, name, Record, fields)                                           \
    static PyObject* new_##ID(PyTypeObject* type, PyObject* args, PyObject* kwargs) {              \
        return record_new(type, args, kwargs, K_##ID);                                             \
    }                                                                                              \
    static PyObject* repr_##ID(PyObject* self) {                                                   \
        return record_repr(self, K_##ID);                                                          \
    }                                                                                              \
    static PyObject* replace_##ID(PyObject* self, PyObject* args, PyObject* kwargs) {              \
        return record_replace(self, args, kwargs, K_##ID);                                         \
    }                                                                                              \
    static PyObject* asdict_##ID(PyObject* self, PyObject* unused) {                               \
        (void)unused;                                                                              \
        return record_asdict(self, K_##ID);                                                        \
    }
#include "QarMsgKinds.def"

static const struct {
    newfunc make;
    reprfunc repr;
    PyCFunctionWithKeywords replace;
    PyCFunction asdict;
} kind_functions[KIND_COUNT] = {
#define QARMSG_KIND(ID, code, tag, name, Record, fields)                                           \
    {new_##ID, repr_##ID, replace_##ID, asdict_##ID},
#include "QarMsgKinds.def"
};

/* a field's getter: closure is its place */
static PyObject* record_get(PyObject* self, void* closure) {
    PyObject* value = PyTuple_GetItem(self, (Py_ssize_t)(size_t)closure);
    Py_XINCREF(value);
    return value;
}

/* Equal only to a record of the same class with equal payloads; ordered as
 * tuples are. */
static PyObject* record_richcompare(PyObject* a, PyObject* b, int op) {
    PyObject *ta, *tb, *out;
    if (op == Py_EQ || op == Py_NE) {
        Py_ssize_t i, n;
        if (Py_TYPE(a) != Py_TYPE(b) || PyTuple_Size(a) != PyTuple_Size(b))
            return PyBool_FromLong(op == Py_NE);
        n = PyTuple_Size(a);
        for (i = 0; i < n; ++i) {
            const int same =
                PyObject_RichCompareBool(PyTuple_GetItem(a, i), PyTuple_GetItem(b, i), Py_EQ);
            if (same < 0)
                return NULL;
            if (!same)
                return PyBool_FromLong(op == Py_NE);
        }
        return PyBool_FromLong(op == Py_EQ);
    }
    if (!PyTuple_Check(a) || !PyTuple_Check(b))
        Py_RETURN_NOTIMPLEMENTED;
    ta = PySequence_Tuple(a);
    tb = ta == NULL ? NULL : PySequence_Tuple(b);
    out = tb == NULL ? NULL : PyObject_RichCompare(ta, tb, op);
    Py_XDECREF(ta);
    Py_XDECREF(tb);
    return out;
}

/* the tuple's hash (xxHash's lanes, as CPython's tuple) with the class's */
static Py_hash_t record_hash(PyObject* self) {
    const Py_ssize_t n = PyTuple_Size(self);
    Py_uhash_t acc = (Py_uhash_t)PyObject_Hash((PyObject*)Py_TYPE(self));
    Py_ssize_t i;
    for (i = 0; i < n; ++i) {
        const Py_hash_t lane = PyObject_Hash(PyTuple_GetItem(self, i));
        if (lane == -1)
            return -1;
        acc += (Py_uhash_t)lane * 14029467366897019727ULL;
        acc = (acc << 31) | (acc >> 33);
        acc *= 11400714785074694791ULL;
    }
    return acc == (Py_uhash_t)-1 ? 1546275796 : (Py_hash_t)acc;
}

static int record_traverse(PyObject* self, visitproc visit, void* arg) {
    const Py_ssize_t n = PyTuple_Size(self);
    Py_ssize_t i;
    Py_VISIT(Py_TYPE(self));
    for (i = 0; i < n; ++i)
        Py_VISIT(PyTuple_GetItem(self, i));
    return 0;
}

/* pickles and copies as the class called with the payloads */
static PyObject* record_reduce(PyObject* self, PyObject* unused) {
    (void)unused;
    return Py_BuildValue("(ON)", (PyObject*)Py_TYPE(self), PySequence_Tuple(self));
}

static PyObject* record_base_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    (void)type;
    (void)args;
    (void)kwargs;
    PyErr_SetString(PyExc_TypeError,
                    "Record is the base of the record classes: make a Broadcast, a State, ...");
    return NULL;
}

static PyMethodDef record_methods[] = {{"__reduce__", record_reduce, METH_NOARGS, NULL},
                                       {NULL, NULL, 0, NULL}};

static PyType_Slot record_slots[] = {
    {Py_tp_doc, (void*)"The base of the record classes: a frozen tuple of the payloads in the "
                       "order the text holds them, equal only to a record of its own class "
                       "with the same payloads."},
    {Py_tp_new, (void*)record_base_new},
    {Py_tp_richcompare, (void*)record_richcompare},
    {Py_tp_hash, (void*)record_hash},
    {Py_tp_traverse, (void*)record_traverse},
    {Py_tp_methods, (void*)record_methods},
    {0, NULL}};

static PyType_Spec record_spec = {"qarmsg61.Record", 0, 0,
                                  Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
                                  record_slots};

/* What each kind's type is made from, filled once from the list: its
 * dotted name, its doc (whose first line is the signature that inspect
 * reads), its fields and methods. Static: CPython keeps pointers into them
 * for the type's life. */
static char spec_names[KIND_COUNT][48];
static char docs[KIND_COUNT][256];
static char field_docs[KIND_COUNT][MAX_FIELDS][64];
static PyGetSetDef getsets[KIND_COUNT][MAX_FIELDS + 1];
static PyMethodDef kind_methods[KIND_COUNT][3];
static PyType_Slot kind_slots[KIND_COUNT][10];
static PyType_Spec kind_specs[KIND_COUNT];
static int tables_made = 0;

static void append(char* to, size_t room, const char* what) {
    const size_t at = strlen(to);
    if (at < room)
        snprintf(to + at, room - at, "%s", what);
}

static PyType_Slot* set_slot(PyType_Slot* slot, int id, void* value) {
    slot->slot = id;
    slot->pfunc = value;
    return slot + 1;
}

static void make_tables(void) {
    int k;
    if (tables_made)
        return;
    for (k = 0; k < KIND_COUNT; ++k) {
        const Py_ssize_t n = field_count(k);
        const char* word = kinds[k].name;
        char* cls = class_names[k];
        char signature[96] = "", described[128] = "";
        PyType_Slot* slot = kind_slots[k];
        Py_ssize_t i;
        size_t at = 0;
        /* "Add Targets" is AddTargets, "State change" is State */
        while (*word != '\0') {
            const int keep = *word >= 'A' && *word <= 'Z';
            while (*word != '\0' && *word != ' ') {
                if (keep && at + 1 < sizeof class_names[k])
                    cls[at++] = *word;
                ++word;
            }
            while (*word == ' ')
                ++word;
        }
        cls[at] = '\0';
        snprintf(spec_names[k], sizeof spec_names[k], "qarmsg61.%s", cls);
        for (i = 0; i < n; ++i) {
            const int is_list = kinds[k].fields[i].is_list;
            const char* name = field_name(k, i);
            char piece[64];
            snprintf(piece, sizeof piece, "%s%s=%s", i > 0 ? ", " : "", name,
                     is_list ? "()" : "b''");
            append(signature, sizeof signature, piece);
            snprintf(piece, sizeof piece, "%s%s (%s)", i > 0 ? ", " : "", name,
                     is_list ? "a tuple of bytes" : "bytes");
            append(described, sizeof described, piece);
            snprintf(field_docs[k][i], sizeof field_docs[k][i], "The %s payload, %s.", name,
                     is_list ? "a tuple of bytes" : "bytes");
            getsets[k][i].name = name;
            getsets[k][i].get = record_get;
            getsets[k][i].doc = field_docs[k][i];
            getsets[k][i].closure = (void*)(size_t)i;
        }
        snprintf(docs[k], sizeof docs[k], "%s(%s)\n--\n\nA %s record (%s, code %d): %s.", cls,
                 signature, kinds[k].name, kinds[k].tag, kinds[k].code, described);
        kind_methods[k][0].ml_name = "_replace";
        kind_methods[k][0].ml_meth = (PyCFunction)(void (*)(void))kind_functions[k].replace;
        kind_methods[k][0].ml_flags = METH_VARARGS | METH_KEYWORDS;
        kind_methods[k][0].ml_doc = "A record of the same class, the fields named changed.";
        kind_methods[k][1].ml_name = "_asdict";
        kind_methods[k][1].ml_meth = kind_functions[k].asdict;
        kind_methods[k][1].ml_flags = METH_NOARGS;
        kind_methods[k][1].ml_doc = "The fields as a dict, by name.";
        slot = set_slot(slot, Py_tp_doc, docs[k]);
        slot = set_slot(slot, Py_tp_new, (void*)kind_functions[k].make);
        slot = set_slot(slot, Py_tp_repr, (void*)kind_functions[k].repr);
        slot = set_slot(slot, Py_tp_richcompare, (void*)record_richcompare);
        slot = set_slot(slot, Py_tp_hash, (void*)record_hash);
        slot = set_slot(slot, Py_tp_traverse, (void*)record_traverse);
        slot = set_slot(slot, Py_tp_getset, getsets[k]);
        set_slot(slot, Py_tp_methods, kind_methods[k]);
        kind_specs[k].name = spec_names[k];
        kind_specs[k].flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC;
        kind_specs[k].slots = kind_slots[k];
    }
    tables_made = 1;
}

/* Kind k's class, under base: its attributes code, kind, _fields and
 * __match_args__. */
static PyObject* make_class(int k, PyObject* base) {
    const Py_ssize_t n = field_count(k);
    PyObject *bases, *cls, *names, *code, *tag;
    Py_ssize_t i;
    int failed;
    bases = PyTuple_Pack(1, base);
    cls = bases == NULL ? NULL : PyType_FromSpecWithBases(&kind_specs[k], bases);
    Py_XDECREF(bases);
    if (cls == NULL)
        return NULL;
    names = PyTuple_New(n);
    for (i = 0; names != NULL && i < n; ++i) {
        PyObject* name = PyUnicode_FromString(field_name(k, i));
        if (name == NULL || PyTuple_SetItem(names, i, name) != 0)
            Py_CLEAR(names);
    }
    code = PyLong_FromLong(kinds[k].code);
    tag = PyUnicode_FromString(kinds[k].tag);
    failed = names == NULL || code == NULL || tag == NULL ||
             PyObject_SetAttrString(cls, "code", code) != 0 ||
             PyObject_SetAttrString(cls, "kind", tag) != 0 ||
             PyObject_SetAttrString(cls, "_fields", names) != 0 ||
             PyObject_SetAttrString(cls, "__match_args__", names) != 0;
    Py_XDECREF(names);
    Py_XDECREF(code);
    Py_XDECREF(tag);
    if (failed)
        Py_CLEAR(cls);
    return cls;
}

/* the kind of a record of the module's classes, or -1 */
static int kind_of_record(module_state* st, PyObject* obj) {
    int k;
    for (k = 0; k < KIND_COUNT; ++k)
        if ((PyObject*)Py_TYPE(obj) == st->classes[k])
            return k;
    for (k = 0; k < KIND_COUNT; ++k)
        if (st->classes[k] != NULL && PyObject_TypeCheck(obj, (PyTypeObject*)st->classes[k]))
            return k;
    return -1;
}

/* The record of the handle's kind, its payloads copied out of the handle,
 * which it frees. With release, a text payload of GIL_RELEASE_MIN bytes or
 * more is copied without the GIL, into bytes that nothing else can reach
 * yet, and so is the handle freed. */
static PyObject* record_of(module_state* st, qarmsg_record* rec, int release) {
    const int k = kind_of_code(qarmsg_record_code(rec));
    PyObject* values[MAX_FIELDS] = {NULL};
    struct {
        char* to;
        const char* from;
        size_t size;
    } later[MAX_FIELDS];
    PyObject* record = NULL;
    Py_ssize_t i, n, held = 0, copies = 0;
    if (k < 0 || st->classes[k] == NULL) {
        PyErr_Format(PyExc_SystemError, "no record class for code %d", qarmsg_record_code(rec));
        qarmsg_record_free(rec);
        return NULL;
    }
    n = field_count(k);
    for (i = 0; i < n; ++i, ++held) {
        const int field = kinds[k].fields[i].field;
        const char* data;
        size_t size;
        if (kinds[k].fields[i].is_list) {
            const size_t items = qarmsg_record_count(rec, field);
            size_t j;
            values[i] = PyTuple_New((Py_ssize_t)items);
            for (j = 0; values[i] != NULL && j < items; ++j) {
                PyObject* item;
                qarmsg_record_get(rec, field, j, &data, &size);
                item = PyBytes_FromStringAndSize(data, (Py_ssize_t)size);
                if (item == NULL || PyTuple_SetItem(values[i], (Py_ssize_t)j, item) != 0)
                    Py_CLEAR(values[i]);
            }
        } else {
            qarmsg_record_get(rec, field, 0, &data, &size);
            if (release && size >= GIL_RELEASE_MIN) {
                values[i] = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)size);
                if (values[i] != NULL) {
                    later[copies].to = PyBytes_AsString(values[i]);
                    later[copies].from = data;
                    later[copies++].size = size;
                }
            } else {
                values[i] = PyBytes_FromStringAndSize(data, (Py_ssize_t)size);
            }
        }
        if (values[i] == NULL)
            break;
    }
    if (held == n && copies > 0) {
        Py_BEGIN_ALLOW_THREADS;
        for (i = 0; i < copies; ++i)
            memcpy(later[i].to, later[i].from, later[i].size);
        qarmsg_record_free(rec);
        Py_END_ALLOW_THREADS;
    } else {
        qarmsg_record_free(rec);
    }
    if (held == n)
        record = PyType_GenericAlloc((PyTypeObject*)st->classes[k], n);
    for (i = 0; i < held; ++i) {
        if (record == NULL)
            Py_DECREF(values[i]);
        else
            PyTuple_SetItem(record, i, values[i]);
    }
    return record;
}

/* ---- build, parse, read */

/* One text field, or one item of a list, to set on a handle. */
struct piece {
    int field;
    int append;
    const char* data;
    size_t size;
};

static int set_pieces(qarmsg_record* rec, const struct piece* pieces, Py_ssize_t count) {
    Py_ssize_t i;
    int result = QARMSG_OK;
    for (i = 0; i < count && result == QARMSG_OK; ++i)
        result = pieces[i].append
                     ? qarmsg_record_append(rec, pieces[i].field, pieces[i].data, pieces[i].size)
                     : qarmsg_record_set(rec, pieces[i].field, pieces[i].data, pieces[i].size);
    return result;
}

/* The record's payloads as pieces, into *pieces (stack, or new memory for
 * a long list), each checked to be bytes: their count, or -1. */
static Py_ssize_t record_pieces(PyObject* obj, int k, struct piece* stack, Py_ssize_t room,
                                struct piece** pieces, size_t* total) {
    const Py_ssize_t n = field_count(k);
    Py_ssize_t i, j, count = 0;
    *pieces = stack;
    *total = 0;
    if (PyTuple_Size(obj) != n) {
        PyErr_SetString(PyExc_TypeError, "the record does not hold its kind's fields");
        return -1;
    }
    for (i = 0; i < n; ++i) {
        PyObject* value = PyTuple_GetItem(obj, i);
        if (!kinds[k].fields[i].is_list)
            ++count;
        else if (PyTuple_Check(value))
            count += PyTuple_Size(value);
        else {
            PyErr_Format(PyExc_TypeError, "%s must be a tuple of bytes", field_name(k, i));
            return -1;
        }
    }
    if (count > room && (*pieces = PyMem_Malloc((size_t)count * sizeof **pieces)) == NULL) {
        PyErr_NoMemory();
        return -1;
    }
    count = 0;
    for (i = 0; i < n; ++i) {
        PyObject* value = PyTuple_GetItem(obj, i);
        const int is_list = kinds[k].fields[i].is_list;
        const Py_ssize_t items = is_list ? PyTuple_Size(value) : 1;
        for (j = 0; j < items; ++j, ++count) {
            PyObject* item = is_list ? PyTuple_GetItem(value, j) : value;
            char* data;
            Py_ssize_t size;
            if (!PyBytes_Check(item)) {
                if (*pieces != stack)
                    PyMem_Free(*pieces);
                type_error_not_bytes(field_name(k, i), item);
                return -1;
            }
            PyBytes_AsStringAndSize(item, &data, &size);
            (*pieces)[count].field = kinds[k].fields[i].field;
            (*pieces)[count].append = is_list;
            (*pieces)[count].data = data;
            (*pieces)[count].size = (size_t)size;
            *total += (size_t)size;
        }
    }
    return count;
}

/* A bytes object of a library text, which it frees: copied without the GIL
 * when it is long. */
static PyObject* bytes_of_text(qarmsg_text* text) {
    PyObject* out;
    char* to;
    if (text->size < GIL_RELEASE_MIN) {
        out = PyBytes_FromStringAndSize(text->data, (Py_ssize_t)text->size);
        qarmsg_text_free(text);
        return out;
    }
    out = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)text->size);
    to = out == NULL ? NULL : PyBytes_AsString(out);
    Py_BEGIN_ALLOW_THREADS;
    if (to != NULL)
        memcpy(to, text->data, text->size);
    qarmsg_text_free(text);
    Py_END_ALLOW_THREADS;
    return out;
}

/* build(rec) -> bytes. The payloads are bytes held by the record, which
 * the caller holds: nothing changes them while the GIL is given up. */
static PyObject* native_build(PyObject* self, PyObject* obj) {
    module_state* st = state_of(self);
    const int k = kind_of_record(st, obj);
    struct piece stack[8], *pieces;
    qarmsg_record* rec = NULL;
    qarmsg_text text = {NULL, 0};
    Py_ssize_t count;
    size_t total;
    int result;
    if (k < 0) {
        PyObject* name = type_name(obj);
        if (name != NULL) {
            PyErr_Format(PyExc_TypeError, "build takes a record, not %U", name);
            Py_DECREF(name);
        }
        return NULL;
    }
    count = record_pieces(obj, k, stack, 8, &pieces, &total);
    if (count < 0)
        return NULL;
    result = qarmsg_record_new(kinds[k].code, &rec);
    if (result == QARMSG_OK && total < GIL_RELEASE_MIN) {
        result = set_pieces(rec, pieces, count);
        if (result == QARMSG_OK)
            result = qarmsg_build(rec, &text);
        qarmsg_record_free(rec);
    } else if (result == QARMSG_OK) {
        Py_INCREF(obj);
        Py_BEGIN_ALLOW_THREADS;
        result = set_pieces(rec, pieces, count);
        if (result == QARMSG_OK)
            result = qarmsg_build(rec, &text);
        qarmsg_record_free(rec);
        Py_END_ALLOW_THREADS;
        Py_DECREF(obj);
    }
    if (pieces != stack)
        PyMem_Free(pieces);
    if (raise_kept() != 0) {
        qarmsg_text_free(&text);
        return NULL;
    }
    if (result == QARMSG_REFUSED)
        return raise_refused(st, "the library refused to build the record");
    if (result != QARMSG_OK)
        return raise_result(result);
    return bytes_of_text(&text);
}

typedef int(QARMSG_CALL* reader_fn)(const char*, size_t, qarmsg_record**);

/* The record that read makes of a bytes-like text, or Refused. The text is
 * bytes of the call's own while the GIL is given up. */
static PyObject* read_text(PyObject* self, reader_fn read, PyObject* arg, const char* what) {
    module_state* st = state_of(self);
    qarmsg_record* rec = NULL;
    PyObject* text = bytes_arg("the text", arg);
    char* data;
    Py_ssize_t size;
    int result, release;
    if (text == NULL)
        return NULL;
    PyBytes_AsStringAndSize(text, &data, &size);
    release = size >= GIL_RELEASE_MIN;
    if (release) {
        Py_BEGIN_ALLOW_THREADS;
        result = read(data, (size_t)size, &rec);
        Py_END_ALLOW_THREADS;
    } else {
        result = read(data, (size_t)size, &rec);
    }
    Py_DECREF(text);
    if (raise_kept() != 0) {
        qarmsg_record_free(rec);
        return NULL;
    }
    if (result == QARMSG_REFUSED)
        return raise_refused(st, what);
    if (result != QARMSG_OK)
        return raise_result(result);
    return record_of(st, rec, release);
}

static const char* const kNotParsed = "the parser gives no record of the text";
static const char* const kNotRead = "the text is no message of any kind";

static PyObject* native_parse(PyObject* self, PyObject* arg) {
    return read_text(self, qarmsg_parse, arg, kNotParsed);
}

static PyObject* native_read(PyObject* self, PyObject* arg) {
    return read_text(self, qarmsg_read, arg, kNotRead);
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
 * that with no callable a trace costs a few atomics and no GIL. None removes
 * the library's sink too when no call is past that check (busy is 0): the
 * removal then waits only for calls that return without the GIL, so it is
 * made holding it. Otherwise the trampoline stays, off, until a later None
 * finds busy 0: the library formats every trace for the last trace anyway.
 * No release function: the callable's reference is the setter's to drop,
 * under the GIL it holds. A thread that CPython ends at exit (in a sink, or
 * waiting for the GIL) unwinds through on_trace without its ends: busy
 * stays raised, which only keeps the trampoline set, and the references it
 * took are never dropped, which their interpreter's end makes moot.
 *
 * A call that gave the GIL up (a long text's) traces without it: the
 * trampoline takes it, as for a thread of the host's own. As the
 * interpreter exits (atexit), the module turns the sink off and waits,
 * without the GIL, for the calls past the check that wait for it (waiting)
 * to have it and find no callable; from then on no trace takes the GIL,
 * so none reaches the interpreter once it is finalized. */
struct sink_state {
    PyObject* fn;  /* the callable, or NULL: under the GIL */
    int installed; /* the library's sink is on_trace: under the GIL */
    int closed;    /* the interpreter exits: no callable is set; under the GIL */
    int on;        /* fn is not NULL; atomic */
    int busy;      /* trampoline calls past their check of on; atomic */
    int waiting;   /* of those, the ones without the GIL yet; atomic */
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
#define KEPT_KEY "qarmsg61._native.kept"
static Py_ssize_t kept_threads = 0;

static PyObject* kept_here(void) {
    PyObject* dict = PyThreadState_GetDict();
    return dict == NULL ? NULL : PyDict_GetItemString(dict, KEPT_KEY);
}

/* Raises what a sink kept on this thread: -1 then, else 0. After each call
 * of the library that traces. */
static int raise_kept(void) {
    PyObject *dict, *kept, *type, *value, *tb;
    if (kept_threads == 0)
        return 0;
    dict = PyThreadState_GetDict();
    kept = dict == NULL ? NULL : PyDict_GetItemString(dict, KEPT_KEY);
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
    if (PyDict_DelItemString(dict, KEPT_KEY) == 0)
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
    if (kept != NULL && PyDict_SetItemString(dict, KEPT_KEY, kept) == 0) {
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

/* The library's sink, on whichever thread traced, with the GIL or without
 * it: PyGILState_Ensure takes it back for a call that gave it up. An
 * exception of the callable other than those kept goes to
 * sys.unraisablehook: the library is not to see it. */
static void QARMSG_CALL on_trace(void* user, const char* text) {
    struct sink_state* const s = (struct sink_state*)user;
    PyGILState_STATE gil;
    PyObject *fn, *line, *result;
    int python_thread;
    ATOMIC_ADD(&s->busy, 1);
    ATOMIC_ADD(&s->waiting, 1);
    if (!ATOMIC_LOAD(&s->on)) {
        ATOMIC_ADD(&s->waiting, -1);
        ATOMIC_ADD(&s->busy, -1);
        return;
    }
    python_thread = PyGILState_GetThisThreadState() != NULL;
    gil = PyGILState_Ensure();
    ATOMIC_ADD(&s->waiting, -1);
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

/* removes the library's sink when no call is past the check; under the GIL */
static void sink_remove_idle(void) {
    if (sink.fn == NULL && sink.installed && ATOMIC_LOAD(&sink.busy) == 0 &&
        qarmsg_set_trace_sink(NULL, NULL, NULL) == QARMSG_OK)
        sink.installed = 0;
}

/* set_trace_sink(callable or None) -> the sink it replaces, or None;
 * holding the GIL throughout. */
static PyObject* native_set_trace_sink(PyObject* self, PyObject* fn) {
    PyObject* old = sink.fn;
    (void)self;
    if (fn != Py_None && !PyCallable_Check(fn)) {
        PyErr_SetString(PyExc_TypeError, "the sink must be callable or None");
        return NULL;
    }
    if (fn != Py_None && sink.closed) {
        PyErr_SetString(PyExc_RuntimeError, "the interpreter is exiting: no sink is set");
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
    sink_remove_idle();
    /* the caller's now: dropping it may run Python code, which may set a sink */
    if (old == NULL) {
        Py_INCREF(Py_None);
        old = Py_None;
    }
    return old;
}

/* Turns the sink off for good and drops the callable, under the GIL. With
 * wait (atexit, the interpreter whole), first lets every call past the check
 * that waits for the GIL have it, find no callable and go; then removes the
 * library's sink if no call is past the check. */
static void sink_close(int wait) {
    PyObject* old = sink.fn;
    sink.fn = NULL;
    sink.closed = 1;
    ATOMIC_STORE(&sink.on, 0);
    if (wait && ATOMIC_LOAD(&sink.waiting) != 0) {
        Py_BEGIN_ALLOW_THREADS;
        while (ATOMIC_LOAD(&sink.waiting) != 0) {
#ifdef _WIN32
            SwitchToThread();
#else
            sched_yield();
#endif
        }
        Py_END_ALLOW_THREADS;
    }
    sink_remove_idle();
    Py_XDECREF(old);
}

static PyObject* native_atexit(PyObject* self, PyObject* unused) {
    (void)self;
    (void)unused;
    sink_close(1);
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
    PyObject* module; /* whose state has the classes */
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

static PyObject* make_refused(module_state* st, PyObject* what, PyObject* trace, size_t number,
                              size_t offset) {
    if (need_refused(st) != 0)
        return NULL;
    return PyObject_CallFunction(st->refused, "OOnn", what, trace, (Py_ssize_t)number - 1,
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
        error = make_refused(state_of(self->module), what, trace, number, offset);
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
        made = record_of(state_of(self->module), rec, 0);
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
    return PyObject_IsInstance(*out, state_of(self->module)->refused) ? 2 : 1;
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

/* The bytes of a bytes or bytearray object, borrowed while it lives. */
static int bytes_of(PyObject* obj, char** data, Py_ssize_t* size) {
    if (PyByteArray_Check(obj)) {
        *data = PyByteArray_AsString(obj);
        *size = PyByteArray_Size(obj);
        return 0;
    }
    return PyBytes_AsStringAndSize(obj, data, size);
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
        *out = make_refused(state_of(self->module), what, trace, number, offset);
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
            PyErr_SetObject(state_of(self->module)->refused, made);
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
        PyErr_SetObject(state_of(self->module)->refused, made);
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

static PyObject* stream_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    (void)type;
    (void)args;
    (void)kwargs;
    PyErr_SetString(PyExc_TypeError, "a Stream is made by iter_records, Decoder and aiter_records");
    return NULL;
}

/* stream(mode, max_message, errors, source) -> Stream */
static PyObject* native_stream(PyObject* module, PyObject* args) {
    module_state* st = state_of(module);
    int mode, errors, result;
    Py_ssize_t max_message;
    PyObject* source;
    StreamObject* self;
    if (!PyArg_ParseTuple(args, "iniO", &mode, &max_message, &errors, &source))
        return NULL;
    if (max_message < 0 || errors < ERRORS_RAISE || errors > ERRORS_YIELD ||
        (source != Py_None && !PyBytes_Check(source) && !PyCallable_Check(source))) {
        PyErr_SetString(PyExc_ValueError, "no such stream");
        return NULL;
    }
    if (need_refused(st) != 0)
        return NULL;
    self = (StreamObject*)PyType_GenericAlloc((PyTypeObject*)st->stream_type, 0);
    if (self == NULL)
        return NULL;
    Py_INCREF(module);
    self->module = module;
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
    Py_VISIT(Py_TYPE(op));
    Py_VISIT(self->module);
    Py_VISIT(self->source);
    Py_VISIT(self->owed);
    return 0;
}

static int stream_clear(PyObject* op) {
    StreamObject* self = (StreamObject*)op;
    Py_CLEAR(self->source);
    Py_CLEAR(self->owed);
    Py_CLEAR(self->module);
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

/* ---- the kinds */

static PyObject* native_kinds(PyObject* self, PyObject* unused) {
    module_state* st = state_of(self);
    (void)unused;
    Py_INCREF(st->class_tuple);
    return st->class_tuple;
}

static PyObject* native_kind_class(PyObject* self, PyObject* key) {
    module_state* st = state_of(self);
    int k = -1;
    if (PyLong_Check(key)) {
        const long code = PyLong_AsLong(key);
        if (code == -1 && PyErr_Occurred()) {
            if (!PyErr_ExceptionMatches(PyExc_OverflowError))
                return NULL;
            PyErr_Clear();
        } else if (code >= -0x7fffffffL && code <= 0x7fffffffL) {
            k = kind_of_code((int)code);
        }
    } else if (PyUnicode_Check(key)) {
        for (k = KIND_COUNT - 1; k >= 0; --k)
            if (PyUnicode_CompareWithASCIIString(key, kinds[k].tag) == 0)
                break;
    } else {
        PyObject* name = type_name(key);
        if (name != NULL) {
            PyErr_Format(PyExc_TypeError, "a kind is a code (int) or a tag (str), not %U", name);
            Py_DECREF(name);
        }
        return NULL;
    }
    if (k < 0) {
        PyObject* words =
            PyUnicode_FromFormat("no kind has the %s %R", PyLong_Check(key) ? "code" : "tag", key);
        if (words != NULL) {
            PyErr_SetObject(PyExc_KeyError, words);
            Py_DECREF(words);
        }
        return NULL;
    }
    Py_INCREF(st->classes[k]);
    return st->classes[k];
}

/* _setup(Refused): the package's exception class, held by the state */
static PyObject* native_setup(PyObject* self, PyObject* refused) {
    module_state* st = state_of(self);
    if (!PyType_Check(refused) || !PyObject_IsSubclass(refused, PyExc_ValueError)) {
        PyErr_SetString(PyExc_TypeError, "Refused must be a class of ValueError");
        return NULL;
    }
    Py_INCREF(refused);
    Py_XDECREF(st->refused);
    st->refused = refused;
    Py_RETURN_NONE;
}

static PyObject* native_version(PyObject* self, PyObject* unused) {
    (void)self;
    (void)unused;
    return PyUnicode_FromString(qarmsg_version());
}

static PyMethodDef methods[] = {
    {"kinds", native_kinds, METH_NOARGS,
     "kinds($module, /)\n--\n\nThe record classes of every kind, in code order."},
    {"kind_class", native_kind_class, METH_O,
     "kind_class($module, key, /)\n--\n\n"
     "The record class of the kind with that code (100) or tag (\"bcst\"); KeyError for\n"
     "one of no kind."},
    {"build", native_build, METH_O,
     "build($module, rec, /)\n--\n\nThe record's message text, as the library's builder "
     "writes it."},
    {"parse", native_parse, METH_O,
     "parse($module, data, /)\n--\n\n"
     "The lenient parse: a Broadcast or a State from a text that holds one, read as\n"
     "NUL-terminated. Raises Refused for anything else."},
    {"read", native_read, METH_O,
     "read($module, data, /)\n--\n\n"
     "The strict reading of a text of any kind: exactly one message as the builder\n"
     "writes it, payload bytes counted. Raises Refused otherwise."},
    {"last_trace", native_last_trace, METH_NOARGS,
     "last_trace($module, /)\n--\n\n"
     "Every trace of the calling thread's last build, parse or read, in order, one a\n"
     "line, as Refused.trace holds them."},
    {"set_trace_sink", native_set_trace_sink, METH_O,
     "set_trace_sink($module, sink, /)\n--\n\n"
     "Hands every trace of the library, a str with its closing newline, to sink, on\n"
     "the thread that traces; None removes it. Returns the sink it replaces, or None.\n"
     "A KeyboardInterrupt or SystemExit of the sink is raised by the call that traced,\n"
     "once the library has returned, and that call's later traces skip the sink; any\n"
     "other exception goes to sys.unraisablehook. A swap waits for nothing: a call\n"
     "already inside the old sink finishes with it, and a call begun after the swap\n"
     "traces into the new one. As the interpreter exits, the sink is removed."},
    {"stream", native_stream, METH_VARARGS, "A stream reader, for iter_records and Decoder."},
    {"version", native_version, METH_NOARGS, "The library's version."},
    {"_setup", native_setup, METH_O, "Hands the module the package's Refused."},
    {"_atexit", native_atexit, METH_NOARGS, "Removes the trace sink as the interpreter exits."},
    {NULL, NULL, 0, NULL}};

/* ---- the module */

static int module_traverse(PyObject* m, visitproc visit, void* arg) {
    module_state* st = state_of(m);
    int k;
    if (st == NULL)
        return 0;
    Py_VISIT(st->record);
    for (k = 0; k < KIND_COUNT; ++k)
        Py_VISIT(st->classes[k]);
    Py_VISIT(st->class_tuple);
    Py_VISIT(st->stream_type);
    Py_VISIT(st->refused);
    return 0;
}

static int module_clear(PyObject* m) {
    module_state* st = state_of(m);
    int k;
    if (st == NULL)
        return 0;
    Py_CLEAR(st->record);
    for (k = 0; k < KIND_COUNT; ++k)
        Py_CLEAR(st->classes[k]);
    Py_CLEAR(st->class_tuple);
    Py_CLEAR(st->stream_type);
    Py_CLEAR(st->refused);
    return 0;
}

/* The last module object of the interpreter gone: its sink goes too. */
static void module_free(void* m) {
    module_state* st = state_of((PyObject*)m);
    module_clear((PyObject*)m);
    if (st == NULL || !st->counted)
        return;
    st->counted = 0;
    if (--owner.live == 0) {
        sink_close(0);
        owner.interpreter = NULL;
    }
}

static int add_type(PyObject* m, const char* name, PyObject* type) {
    Py_INCREF(type);
    if (PyModule_AddObject(m, name, type) == 0)
        return 0;
    Py_DECREF(type);
    return -1;
}

static int module_exec(PyObject* m) {
    module_state* st = state_of(m);
    PyObject *interpreter = PyImport_GetModuleDict(), *bases, *atexit, *hook, *done;
    int k;
    if (owner.live > 0 && owner.interpreter != interpreter) {
        PyErr_SetString(PyExc_ImportError,
                        "qarmsg61 is loaded in another interpreter of this process already: "
                        "its trace sinks are one per process");
        return -1;
    }
    make_tables();
    bases = PyTuple_Pack(1, (PyObject*)&PyTuple_Type);
    st->record = bases == NULL ? NULL : PyType_FromSpecWithBases(&record_spec, bases);
    Py_XDECREF(bases);
    if (st->record == NULL || add_type(m, "Record", st->record) != 0)
        return -1;
    st->class_tuple = PyTuple_New(KIND_COUNT);
    if (st->class_tuple == NULL)
        return -1;
    for (k = 0; k < KIND_COUNT; ++k) {
        st->classes[k] = make_class(k, st->record);
        if (st->classes[k] == NULL || add_type(m, class_names[k], st->classes[k]) != 0)
            return -1;
        Py_INCREF(st->classes[k]);
        PyTuple_SetItem(st->class_tuple, k, st->classes[k]);
    }
    st->stream_type = PyType_FromSpec(&stream_spec);
    if (st->stream_type == NULL || add_type(m, "Stream", st->stream_type) != 0)
        return -1;
    /* the sink off and removed before the interpreter is torn down */
    atexit = PyImport_ImportModule("atexit");
    hook = atexit == NULL ? NULL : PyObject_GetAttrString(m, "_atexit");
    done = hook == NULL ? NULL : PyObject_CallMethod(atexit, "register", "O", hook);
    Py_XDECREF(atexit);
    Py_XDECREF(hook);
    if (done == NULL)
        return -1;
    Py_DECREF(done);
    if (owner.live == 0) {
        owner.interpreter = interpreter;
        sink.closed = 0;
    }
    ++owner.live;
    st->counted = 1;
    return 0;
}

/* Py_mod_multiple_interpreters and Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED
 * of CPython 3.12, which the limited API of 3.8 does not declare; an older
 * CPython refuses a slot it does not know, so it is put in by PyInit on
 * 3.12 and later only. Below, module_exec refuses a second interpreter. */
#define MOD_MULTIPLE_INTERPRETERS 3
#define MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED ((void*)0)

static PyModuleDef_Slot module_slots[] = {{Py_mod_exec, (void*)module_exec},
                                          {0, NULL}, /* the interpreters' slot, on 3.12 on */
                                          {0, NULL}};

static struct PyModuleDef module = {PyModuleDef_HEAD_INIT,
                                    "qarmsg61._native",
                                    "The C interface of qarmsg61, for the package.",
                                    sizeof(module_state),
                                    methods,
                                    module_slots,
                                    module_traverse,
                                    module_clear,
                                    module_free};

PyMODINIT_FUNC PyInit__native(void) {
    PyObject* hexversion = PySys_GetObject("hexversion"); /* borrowed */
    if (hexversion != NULL && PyLong_AsLong(hexversion) >= 0x030C0000) {
        module_slots[1].slot = MOD_MULTIPLE_INTERPRETERS;
        module_slots[1].value = MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED;
    }
    PyErr_Clear();
    return PyModuleDef_Init(&module);
}
