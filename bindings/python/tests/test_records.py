"""Every kind through build, read and parse; the record classes' rules; the
refusals and their traces."""

import copy
import importlib.metadata
import inspect
import pickle
import re

import pytest

import qarmsg61 as q

# every kind, its payloads and its text, stated here rather than taken from
# the package, so that a wrong table shows
KINDS = [
    (q.Broadcast, 100, "bcst", {"data": b"hi"}, b"<msg><bcst><ndat>hi</ndat></bcst></msg>"),
    (q.AddTargets, 101, "addt", {"targets": (b"a", b"b")},
     b"<msg><addt><name>a</name><name>b</name></addt></msg>"),
    (q.DelTargets, 102, "delt", {"targets": (b"a",)}, b"<msg><delt><name>a</name></delt></msg>"),
    (q.Attach, 103, "atch", {"guid": b"g", "name": b"n"},
     b"<msg><atch><guid>g</guid><name>n</name></atch></msg>"),
    (q.Notify, 104, "ntfy", {"data": b"x"}, b"<msg><ntfy><ndat>x</ndat></ntfy></msg>"),
    (q.LocalNotify, 105, "lnfy", {"data": b"x"}, b"<msg><lnfy><ndat>x</ndat></lnfy></msg>"),
    (q.NotifyAll, 106, "anfy", {"data": b"x"}, b"<msg><anfy><ndat>x</ndat></anfy></msg>"),
    (q.LocalNotifyAll, 107, "alnt", {"data": b"x"}, b"<msg><alnt><ndat>x</ndat></alnt></msg>"),
    (q.State, 200, "stat", {"state": b"away"}, b"<msg><stat>away</stat></msg>"),
    (q.SelectServer, 201, "sels", {"server": b"s2"}, b"<msg><sels>s2</sels></msg>"),
    (q.SetRepos, 202, "setr", {"guid": b"r"}, b"<msg><setr><guid>r</guid></setr></msg>"),
]


@pytest.mark.parametrize("cls, code, tag, fields, text", KINDS, ids=[k[2] for k in KINDS])
def test_every_kind_builds_reads_and_parses(cls, code, tag, fields, text):
    rec = cls(**fields)
    assert (cls.code, cls.kind) == (code, tag)
    assert q.build(rec) == text
    assert q.read(text) == rec
    if code in (100, 200):
        assert q.parse(b"junk" + text) == rec
    else:
        with pytest.raises(q.Refused) as e:
            q.parse(text)
        assert e.value.trace == "*** ERROR *** lpParseMsg - Unknown message\n"
    for name, value in fields.items():
        assert getattr(rec, name) == value
    assert pickle.loads(pickle.dumps(rec)) == rec and copy.deepcopy(rec) == rec
    assert q.kind_class(code) is q.kind_class(tag) is cls


def test_the_table_gives_every_class_in_code_order():
    assert [cls.code for cls in q.kinds()] == [k[1] for k in KINDS]
    assert [cls for cls in q.kinds()] == [k[0] for k in KINDS]


def test_records_are_frozen_values_of_their_own_class():
    rec = q.Broadcast(data=b"x")
    assert rec == q.Broadcast(b"x") and hash(rec) == hash(q.Broadcast(b"x"))
    assert rec != q.Notify(data=b"x") and rec != (b"x",)
    assert q.AddTargets(targets=[b"a"]) != q.DelTargets(targets=[b"a"])
    with pytest.raises(AttributeError):
        rec.data = b"y"
    with pytest.raises(AttributeError):
        rec.other = 1
    assert repr(rec) == "Broadcast(data=b'x')"
    assert pickle.loads(pickle.dumps(rec)) == rec
    assert q.Broadcast() == q.Broadcast(data=b"") and q.AddTargets().targets == ()


@pytest.mark.parametrize(
    "make, error",
    [
        (lambda: q.Broadcast(data="text"), "must be bytes, not str"),
        (lambda: q.Broadcast(data=1), "must be bytes, not int"),
        (lambda: q.AddTargets(targets=[b"a", "b"]), "must be bytes, not str"),
        (lambda: q.AddTargets(targets=b"ab"), "iterable of bytes"),
        (lambda: q.Broadcast(b"a", b"b"), "at most 1"),
        (lambda: q.Broadcast(guid=b"a"), "no field 'guid'"),
        (lambda: q.Broadcast(b"a", data=b"b"), "twice"),
        (lambda: q.build((b"x",)), "takes a record"),
        (lambda: q.Record((b"x",)), "base of the record classes"),
        (lambda: q.kind_class(b"bcst"), "a code .int. or a tag .str."),
    ],
)
def test_wrong_payloads_are_type_errors(make, error):
    with pytest.raises(TypeError, match=error):
        make()


def test_replace_asdict_and_the_signature_are_a_namedtuples():
    rec = q.Attach(guid=b"g", name=b"n")
    assert str(inspect.signature(q.Attach)) == "(guid=b'', name=b'')"
    assert str(inspect.signature(q.AddTargets)) == "(targets=())"
    assert q.Attach._fields == ("guid", "name") and rec._asdict() == {"guid": b"g", "name": b"n"}
    assert rec._replace(name=bytearray(b"m")) == q.Attach(b"g", b"m") and rec._replace() == rec
    assert type(rec._replace(guid=b"h")) is q.Attach
    with pytest.raises(ValueError, match="unexpected field names: \\['data'\\]"):
        rec._replace(data=b"x")
    with pytest.raises(TypeError, match="must be bytes, not str"):
        rec._replace(name="m")
    assert q.AddTargets()._replace(targets=[b"a"]).targets == (b"a",)


def test_kind_class_refuses_a_code_or_tag_of_no_kind():
    for key in (999, "nope", True, 2**80):
        with pytest.raises(KeyError, match="no kind has the"):
            q.kind_class(key)


def test_bytes_like_payloads_and_texts_are_taken_as_bytes():
    assert q.Broadcast(data=bytearray(b"x")).data == b"x"
    assert q.read(memoryview(b"<msg><stat>a</stat></msg>")) == q.State(state=b"a")


NOT_TAGGED = "iGetNextTagType - ERROR no valid tag type found in...\n"


@pytest.mark.parametrize(
    "call, text, trace",
    [
        (q.read, b"<msg>", "lpReadMsg - Not a message: it does not end with </msg>\n"),
        (q.read, b"<msg><bcst><ndat>x</bcst></msg>",
         "lpReadMsg - Broadcast message\n"
         "lpReadMsg - FAILED to read Broadcast message: </ndat></bcst></msg> expected\n"),
        (q.parse, b"no tags", NOT_TAGGED + "no tags\n\nlpParseMsg - Not a vald message\n"),
        (q.parse, b"<msg><bcst></bcst></msg>",
         "lpParseMsg - Broadcast message\n" + NOT_TAGGED +
         "\n\nlpParseMsg - FAILED to parse Broadcast message\n"),
    ],
)
def test_refusals_carry_the_librarys_last_trace(call, text, trace):
    with pytest.raises(q.Refused) as e:
        call(text)
    assert isinstance(e.value, ValueError)
    assert e.value.trace == trace and q.last_trace() == trace
    assert e.value.index is None and e.value.offset is None
    # its words end with the trace's last line
    assert str(e.value) == f"{e.value.args[0]}: {trace.rstrip().splitlines()[-1]}"


def test_a_long_payloads_trace_keeps_its_cause_and_its_end():
    payload = b"y" * 1_000_000
    seen = []
    q.set_trace_sink(seen.append)
    try:
        with pytest.raises(q.Refused) as e:
            q.parse(b"<msg><bcst>" + payload + b"</bcst></msg>")
    finally:
        q.set_trace_sink(None)
    whole = "".join(seen)
    assert len(seen) == 5 and len(whole) > len(payload)
    trace = e.value.trace
    assert len(trace) <= 4096 and trace == q.last_trace()  # QARMSG_LAST_TRACE_MAX
    assert trace.startswith("lpParseMsg - Broadcast message\n" + NOT_TAGGED + "yyy")
    assert trace.endswith("yyy\n\nlpParseMsg - FAILED to parse Broadcast message\n")
    # the payload's first bytes and its last, the line between on its own
    cut = re.search(r"\n\[\.\.\. (\d+) bytes left out \.\.\.\]\n", trace)
    head, tail = trace[: cut.start()], trace[cut.end() :]
    assert whole.startswith(head) and whole.endswith(tail)
    assert len(head) + int(cut[1]) + len(tail) == len(whole)
    assert str(e.value).endswith(": lpParseMsg - FAILED to parse Broadcast message")


def test_read_counts_bytes_and_parse_stops_at_a_nul():
    text = b"<msg><bcst><ndat>a\0b</ndat></bcst></msg>"
    assert q.read(text).data == b"a\0b"
    with pytest.raises(q.Refused):
        q.parse(text)


def test_version_is_the_packages():
    assert q.__version__ == importlib.metadata.version("qarmsg61")
