"""The stream reader under iter_records, aiter_records and Decoder: cut as
the tool's --each cuts a stream, live over pipes and sockets (by
handshake), what errors= makes of a bad message, any chunking read as the
whole, and Refused as a value."""

import asyncio
import concurrent.futures
import copy
import io
import os
import pickle
import queue
import socket
import subprocess
import sys
import threading

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import qarmsg61 as q

A = b"<msg><stat>a</stat></msg>"
B = b"<msg><addt><name>x</name></addt></msg>"


class Trickle(io.RawIOBase):
    """A file that gives a few bytes a read, as a pipe may."""

    def __init__(self, data, step):
        self._data, self._at, self._step = data, 0, step

    def readable(self):
        return True

    def read(self, n=-1):
        n = self._step if n < 0 else min(n, self._step)
        out = self._data[self._at:self._at + n]
        self._at += len(out)
        return out


def sources(data):
    return [data, bytearray(data), io.BytesIO(data), Trickle(data, 3)]


@pytest.mark.parametrize("which", range(4), ids=["bytes", "bytearray", "file", "trickle"])
def test_messages_back_to_back_with_newlines(which):
    data = b"\r\n" + A + b"\n" + B + A + b"\n\n"
    assert list(q.iter_records(sources(data)[which])) == [
        q.State(state=b"a"), q.AddTargets(targets=(b"x",)), q.State(state=b"a")]


@pytest.mark.parametrize("which", range(4), ids=["bytes", "bytearray", "file", "trickle"])
def test_a_bad_message_is_refused_with_its_index_and_offset(which):
    data = A + b"\n" + b"junk</msg>" + A
    it = q.iter_records(sources(data)[which])
    assert next(it) == q.State(state=b"a")
    with pytest.raises(q.Refused) as e:
        next(it)
    assert (e.value.index, e.value.offset) == (1, len(A) + 1)
    assert e.value.trace == "lpReadMsg - Not a message: it does not begin with <msg>\n"


@pytest.mark.parametrize("which", range(4), ids=["bytes", "bytearray", "file", "trickle"])
def test_a_stream_cut_inside_a_message_is_refused(which):
    it = q.iter_records(sources(A + b"\n<msg><stat>b</st")[which])
    assert next(it) == q.State(state=b"a")
    with pytest.raises(q.Refused) as e:
        next(it)
    assert (e.value.index, e.value.offset) == (1, len(A) + 1)
    assert "ends inside a message" in str(e.value)


def test_a_long_stream_from_a_file():
    recs = [q.Broadcast(data=bytes([65 + i % 26]) * (i % 3000)) for i in range(500)]
    data = b"\n".join(q.build(r) for r in recs)
    assert list(q.iter_records(io.BytesIO(data))) == recs
    assert list(q.iter_records(b"")) == [] and list(q.iter_records(b"\n\n")) == []


# ---- errors=, and the push forms fed anyhow

WAIT = 10  # seconds a handshake waits for its record before the test fails
END = object()


def shape(item):
    """A record as it is; a Refused as what a host can see of it."""
    if isinstance(item, q.Refused):
        return ("Refused", item.args[0], item.index, item.offset, item.trace)
    return item


def refusal(item):
    return not isinstance(item, q.Record) and item != "closed"


def drain(it):
    """Every next() of it: records, and the Refused it gave or raised."""
    out = []
    while True:
        try:
            out.append(shape(next(it)))
        except StopIteration:
            return out
        except q.Refused as e:
            out.append(("raised",) + shape(e))


def adrain(data, errors, max_message=None):
    async def run():
        reader = asyncio.StreamReader()
        reader.feed_data(data)
        reader.feed_eof()
        it = q.aiter_records(reader, errors, max_message=max_message)
        out = []
        while True:
            try:
                out.append(shape(await it.__anext__()))
            except StopAsyncIteration:
                return out
            except q.Refused as e:
                out.append(("raised",) + shape(e))

    return asyncio.run(run())


NOT_READ = "the text is no message of any kind"
CUT = "the stream ends inside a message"
NOT_BEGUN = "lpReadMsg - Not a message: it does not begin with <msg>\n"
LONG = b"<msg><bcst><ndat>" + b"x" * 100 + b"</ndat></bcst></msg>"
TOO_LONG = "the message is longer than max_message, 40 bytes"

# (stream, max_message, what errors="yield" gives): the other forms follow
STREAMS = [
    (A + b"\n" + b"junk</msg>" + A + b"\n<msg><stat>b</st", None, [
        q.State(state=b"a"), ("Refused", NOT_READ, 1, 26, NOT_BEGUN),
        q.State(state=b"a"), ("Refused", CUT, 3, 62, "")]),
    (A + LONG + b"\r\n" + A, 40, [
        q.State(state=b"a"), ("Refused", TOO_LONG, 1, 25, ""), q.State(state=b"a")]),
    (A + b"\n" + LONG[:90], 40, [
        q.State(state=b"a"), ("Refused", TOO_LONG, 1, 26, ""), ("Refused", CUT, 1, 26, "")]),
    (b"\r\n" + B + b"<msg>x</msg>\n", None, [
        q.AddTargets(targets=(b"x",)),
        ("Refused", NOT_READ, 1, len(B) + 2, "*** ERROR *** lpReadMsg - Unknown message\n")]),
    (b"\n\n", None, []),
]
STREAM_IDS = ["a bad message, then cut", "over-long", "over-long, then cut", "unknown kind last",
              "newlines only"]


def forms(data, errors, max_message):
    """The one stream through every reader of the package."""
    return {
        "bytes": drain(q.iter_records(data, errors, max_message=max_message)),
        "file": drain(q.iter_records(io.BytesIO(data), errors, max_message=max_message)),
        "trickle": drain(q.iter_records(Trickle(data, 3), errors, max_message=max_message)),
        "aiter": adrain(data, errors, max_message),
    }


@pytest.mark.parametrize("errors", ["raise", "skip", "yield"])
@pytest.mark.parametrize("data, max_message, given_", STREAMS, ids=STREAM_IDS)
def test_errors_say_what_a_bad_message_gives_and_the_stream_goes_on(errors, data, max_message, given_):
    want = {
        "yield": given_,
        "skip": [g for g in given_ if not refusal(g)],
        "raise": [("raised",) + g if refusal(g) else g for g in given_],
    }[errors]
    for name, got in forms(data, errors, max_message).items():
        assert got == want, name


def test_words_number_messages_from_1_as_the_tool_does():
    it = q.iter_records(A + b"\n" + b"junk</msg>" + A)
    next(it)
    with pytest.raises(q.Refused) as e:
        next(it)
    assert (e.value.index, e.value.offset) == (1, 26)
    assert str(e.value) == f"{NOT_READ} (message 2, at byte 26): {NOT_BEGUN.rstrip()}"
    assert next(it) == q.State(state=b"a")


def decoded(data, cuts, mode="read", max_message=None):
    """What a Decoder gives for data fed in the pieces that cuts mark, and
    what its close() then does."""
    d = q.Decoder(mode, max_message)
    out = []
    for start, end in zip([0] + cuts, cuts + [len(data)]):
        out += [shape(item) for item in d.feed(data[start:end])]
    try:
        d.close()
        out.append("closed")
    except q.Refused as e:
        out.append(("raised",) + shape(e))
    return out


@pytest.mark.parametrize("mode", ["read", "parse"])
@pytest.mark.parametrize("data, max_message, given_", STREAMS, ids=STREAM_IDS)
def test_a_decoder_fed_anyhow_gives_what_it_gives_fed_whole(mode, data, max_message, given_):
    whole = decoded(data, [], mode, max_message)
    if mode == "read":  # close() raises what the iterators give last
        cut = given_ and refusal(given_[-1]) and given_[-1][1] == CUT
        assert whole == (given_[:-1] + [("raised",) + given_[-1]] if cut else given_ + ["closed"])
    cuts = [[at] for at in range(len(data) + 1)]
    cuts += [list(range(step, len(data), step)) for step in (1, 2, 3, 7)]
    for c in cuts:
        assert decoded(data, c, mode, max_message) == whole, c


PIECES = [A, B, LONG, b"\n", b"\r\n", b"junk", b"<msg>", b"</msg>", b"<msg><zzzz>a</zzzz></msg>",
          b"<msg><bcst><ndat>hi</ndat></bcst></msg>"]


@settings(max_examples=300, deadline=None)
@given(
    pieces=st.lists(st.sampled_from(PIECES), max_size=12),
    cuts=st.lists(st.integers(min_value=0, max_value=2000), max_size=8),
    mode=st.sampled_from(["read", "parse"]),
    max_message=st.sampled_from([None, 30, 60]),
    step=st.integers(min_value=1, max_value=50),
)
def test_random_chunkings_give_what_the_whole_gives(pieces, cuts, mode, max_message, step):
    data = b"".join(pieces)
    cuts = sorted({c for c in cuts if c <= len(data)})
    whole = decoded(data, [], mode, max_message)
    assert decoded(data, cuts, mode, max_message) == whole
    if mode == "read":
        got = drain(q.iter_records(Trickle(data, step), "yield", max_message=max_message))
        assert got == [w[1:] if refusal(w) and w[0] == "raised" else w for w in whole
                       if w != "closed"]


# ---- live sources: each record as soon as its bytes are in, by handshake


def os_pipe(buffering, blocking=True):
    r, w = os.pipe()
    os.set_blocking(r, blocking)
    source = os.fdopen(r, "rb", buffering=buffering)
    return source, lambda data: os.write(w, data), lambda: os.close(w), source.close


def socket_pair(blocking=True, makefile=False):
    a, b = socket.socketpair()
    a.setblocking(blocking)
    source = a.makefile("rb") if makefile else a

    def cleanup():
        source.close()
        a.close()

    return source, b.sendall, b.close, cleanup


def child_echo():
    # a writer in another process, which sends each line once it has it
    p = subprocess.Popen(
        [sys.executable, "-c",
         "import sys\nfor line in sys.stdin.buffer:\n"
         "    sys.stdout.buffer.write(line)\n    sys.stdout.buffer.flush()"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def send(data):
        p.stdin.write(data)
        p.stdin.flush()

    def cleanup():
        if p.poll() is None:
            p.kill()
        p.wait(WAIT)
        p.stdout.close()

    return p.stdout, send, p.stdin.close, cleanup


TRANSPORTS = {
    "pipe": lambda: os_pipe(-1),
    "raw pipe": lambda: os_pipe(0),
    "non-blocking pipe": lambda: os_pipe(-1, blocking=False),
    "non-blocking raw pipe": lambda: os_pipe(0, blocking=False),
    "subprocess": child_echo,
    "socket": lambda: socket_pair(),
    "non-blocking socket": lambda: socket_pair(blocking=False),
    "socket file": lambda: socket_pair(makefile=True),
    "non-blocking socket file": lambda: socket_pair(blocking=False, makefile=True),
}


def handshake(source, send, finish, cleanup, read=q.iter_records):
    """Sends a message, waits for its record, then sends the next; at last
    the end. The reader runs on a thread; nothing waits past WAIT."""
    got = queue.Queue()

    def reader():
        try:
            for rec in read(source):
                got.put(rec)
            got.put(END)
        except BaseException as e:  # handed to the test
            got.put(e)

    thread = threading.Thread(target=reader, daemon=True)
    thread.start()
    try:
        for i in range(3):
            rec = q.Broadcast(data=b"%d" % i)
            send(q.build(rec) + b"\n")
            try:
                assert got.get(timeout=WAIT) == rec, f"message {i + 1}"
            except queue.Empty:
                pytest.fail(f"no record {WAIT} s after message {i + 1} was sent")
        finish()
        assert got.get(timeout=WAIT) is END
    finally:
        finish_quietly(finish)
        thread.join(WAIT)
        cleanup()
    assert not thread.is_alive()


def finish_quietly(finish):
    try:
        finish()
    except OSError:  # already finished
        pass


@pytest.mark.parametrize("transport", TRANSPORTS)
def test_each_record_comes_as_soon_as_its_bytes_do(transport):
    handshake(*TRANSPORTS[transport]())


class Watched(io.RawIOBase):
    """A non-blocking raw pipe that counts the reads that found nothing in a
    row: a reader that waits on fileno() makes at most one."""

    def __init__(self, raw):
        self.raw, self.nones, self.most = raw, 0, 0

    def readable(self):
        return True

    def fileno(self):
        return self.raw.fileno()

    def read(self, n=-1):
        data = self.raw.read(n)
        self.nones = self.nones + 1 if data is None else 0
        self.most = max(self.most, self.nones)
        return data


def test_a_non_blocking_source_is_waited_for_not_polled():
    raw, send, finish, cleanup = os_pipe(0, blocking=False)
    watched = Watched(raw)
    handshake(watched, send, finish, cleanup)
    assert watched.most <= 1


def test_a_non_blocking_source_without_fileno_raises_and_goes_on():
    class Shy(io.RawIOBase):
        # nothing ready at every other read, and nothing to wait on
        def __init__(self, data):
            self.data, self.shy = data, True

        def readable(self):
            return True

        def read(self, n=-1):
            self.shy = not self.shy
            if not self.shy:
                return None
            out, self.data = self.data[:n], self.data[n:]
            return out

    it = q.iter_records(Shy(A + A))
    with pytest.raises(BlockingIOError):
        next(it)
    assert next(it) == q.State(state=b"a")
    assert next(it) == q.State(state=b"a")
    with pytest.raises(BlockingIOError):
        next(it)
    assert list(it) == []


def test_aiter_records_gives_each_record_as_soon_as_its_bytes_do():
    async def run():
        a, b = socket.socketpair()
        reader, _ = await asyncio.open_connection(sock=a)
        _, writer = await asyncio.open_connection(sock=b)
        it = q.aiter_records(reader)
        try:
            for i in range(3):
                rec = q.Broadcast(data=b"%d" % i)
                writer.write(q.build(rec))
                await writer.drain()
                assert await asyncio.wait_for(it.__anext__(), WAIT) == rec, f"message {i + 1}"
            writer.close()
            with pytest.raises(StopAsyncIteration):
                await asyncio.wait_for(it.__anext__(), WAIT)
        finally:
            writer.close()
            a.close()
            b.close()

    asyncio.run(run())


# ---- Refused as a value, and the calls' arguments


def refused_from_a_stream():
    return list(q.iter_records(A + b"\n<msg>x</msg>"))


def test_refused_pickles_and_copies_with_its_trace_index_and_offset():
    with pytest.raises(q.Refused) as e:
        refused_from_a_stream()
    e.value.note = "kept too"
    how = [copy.copy, copy.deepcopy]
    how += [lambda v, p=p: pickle.loads(pickle.dumps(v, p)) for p in range(pickle.HIGHEST_PROTOCOL + 1)]
    for again in how:
        got = again(e.value)
        assert type(got) is q.Refused and shape(got) == shape(e.value)
        assert (str(got), got.note) == (str(e.value), "kept too")


def test_refused_crosses_to_a_process_pool():
    with concurrent.futures.ProcessPoolExecutor(max_workers=1) as pool:
        future = pool.submit(refused_from_a_stream)
        with pytest.raises(q.Refused) as e:
            future.result(timeout=60)
    assert shape(e.value) == ("Refused", NOT_READ, 1, 26,
                              "*** ERROR *** lpReadMsg - Unknown message\n")


def test_the_trace_is_every_trace_of_that_messages_reading():
    bad = b"<msg><stat>a</stat>x</msg>"
    seen = []
    q.set_trace_sink(seen.append)
    try:
        with pytest.raises(q.Refused):
            q.read(bad)
        [refused] = q.Decoder().feed(bad)
    finally:
        q.set_trace_sink(None)
    assert len(seen) == 4 and refused.trace == "".join(seen[:2])
    # the thread's last trace is the read's, every trace of it
    assert q.last_trace() == "".join(seen[:2])


class AtTheEnd:
    async def read(self, n):
        return b""


@pytest.mark.parametrize("call, error", [
    (lambda: q.iter_records("<msg>"), TypeError),
    (lambda: q.iter_records(io.StringIO("<msg>")), TypeError),
    (lambda: q.iter_records(42), TypeError),
    (lambda: q.iter_records(open(os.devnull, "wb")), TypeError),
    (lambda: q.iter_records(b"", "ignore"), ValueError),
    (lambda: q.iter_records(b"", max_message=0), ValueError),
    (lambda: q.iter_records(b"", max_message="64"), TypeError),
    (lambda: q.aiter_records(io.BytesIO(b"")), TypeError),
    (lambda: q.aiter_records(AtTheEnd(), "ignore"), ValueError),
    (lambda: q.Decoder("strict"), ValueError),
], ids=["str", "text file", "int", "write-only file", "errors", "max_message 0",
        "max_message str", "aiter of a file", "aiter errors", "Decoder mode"])
def test_a_wrong_source_or_option_fails_at_the_call(call, error):
    with pytest.raises(error):
        call()


def test_a_decoder_takes_no_bytes_after_close():
    d = q.Decoder()
    assert d.feed(memoryview(A)) == [q.State(state=b"a")]
    d.close()
    with pytest.raises(ValueError):
        d.feed(A)


# ---- the trace sink under the stream reader


def test_a_sinks_interrupt_is_raised_by_the_call_and_loses_no_record():
    def sink(line):
        if not interrupted:
            interrupted.append(line)
            raise KeyboardInterrupt

    q.set_trace_sink(sink)
    try:
        interrupted = []
        it = q.iter_records(A + B)
        with pytest.raises(KeyboardInterrupt):
            next(it)
        assert list(it) == [q.State(state=b"a"), q.AddTargets(targets=(b"x",))]
        interrupted = []
        d = q.Decoder()
        with pytest.raises(KeyboardInterrupt):
            d.feed(A + B)
        assert d.feed(b"") == [q.State(state=b"a"), q.AddTargets(targets=(b"x",))]
    finally:
        q.set_trace_sink(None)


def test_a_sink_that_reads_its_own_stream_is_refused():
    it = q.iter_records(A + A)
    seen = []

    def sink(line):
        try:
            next(it)
        except Exception as e:
            seen.append(type(e))

    q.set_trace_sink(sink)
    try:
        assert list(it) == [q.State(state=b"a")] * 2
    finally:
        q.set_trace_sink(None)
    assert seen == [ValueError, ValueError]
