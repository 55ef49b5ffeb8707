"""The trace sink: every trace as a str, a sink that raises (unraisable,
or an interrupt or exit that the call raises), and sinks swapped while
other threads trace, which must not deadlock on the GIL."""

import io
import sys
import threading
import time
import weakref

import pytest

import qarmsg61 as q


@pytest.fixture(autouse=True)
def no_sink_after():
    yield
    q.set_trace_sink(None)


def test_every_trace_reaches_the_sink():
    seen = []
    q.set_trace_sink(seen.append)
    q.build(q.State(state=b"x"))
    with pytest.raises(q.Refused):
        q.parse(b"no tags")
    assert seen == [
        "MsgBuilder - Building State change message\n",
        "iGetNextTagType - ERROR no valid tag type found in...\n",
        "no tags\n",
        "\n",
        "lpParseMsg - Not a vald message\n",
    ]
    q.set_trace_sink(None)
    q.build(q.State(state=b"x"))
    assert len(seen) == 5


def test_a_payloads_bytes_reach_the_sink_as_they_are():
    seen = []
    q.set_trace_sink(seen.append)
    with pytest.raises(q.Refused):
        q.parse(b"\xff\xfe")
    assert seen[1] == "\udcff\udcfe\n" and seen[1].encode("utf-8", "surrogateescape") == b"\xff\xfe\n"


# GeneratorExit is no interruption of the call: unraisable like the rest
@pytest.mark.parametrize("error", [RuntimeError, ValueError, GeneratorExit])
def test_a_sink_that_raises_goes_to_the_unraisable_hook(monkeypatch, error):
    caught = []
    monkeypatch.setattr(sys, "unraisablehook", caught.append)

    def sink(text):
        raise error("sink failed")

    q.set_trace_sink(sink)
    assert q.read(q.build(q.State(state=b"x"))) == q.State(state=b"x")
    assert len(caught) == 2 and all(type(c.exc_value) is error for c in caught)


TEXT = q.build(q.State(state=b"x"))
CALLS = {
    "build": lambda: q.build(q.State(state=b"x")),
    "parse": lambda: q.parse(b"no tags"),  # four traces, then Refused
    "read": lambda: q.read(TEXT),
    "iter_records": lambda: list(q.iter_records(TEXT + b"\n" + TEXT)),
    "iter_records file": lambda: list(q.iter_records(io.BytesIO(TEXT + TEXT))),
}


@pytest.mark.parametrize("error", [KeyboardInterrupt, SystemExit])
@pytest.mark.parametrize("call", CALLS)
def test_a_sinks_interrupt_or_exit_is_raised_by_the_call(monkeypatch, call, error):
    caught = []
    monkeypatch.setattr(sys, "unraisablehook", caught.append)
    seen = []

    def sink(text):
        seen.append(text)
        raise error("from the sink")

    q.set_trace_sink(sink)
    with pytest.raises(error, match="from the sink"):
        CALLS[call]()
    # the call's later traces skip the sink, and nothing is unraisable
    assert len(seen) == 1 and caught == []
    # nothing stays kept: the thread's next call traces and succeeds
    q.set_trace_sink(seen.append)
    assert q.read(TEXT) == q.State(state=b"x") and len(seen) == 2


def test_an_exit_is_raised_on_the_thread_that_traced():
    main = threading.get_ident()

    def sink(text):
        if threading.get_ident() != main:
            raise SystemExit("worker")

    got = []

    def work():
        try:
            q.read(TEXT)
        except SystemExit as e:
            got.append(e)

    q.set_trace_sink(sink)
    worker = threading.Thread(target=work)
    worker.start()
    worker.join()
    assert [str(e) for e in got] == ["worker"]
    assert q.read(TEXT) == q.State(state=b"x")


def test_a_sink_that_is_not_callable_is_a_type_error():
    with pytest.raises(TypeError):
        q.set_trace_sink(42)


def test_swapping_sinks_while_threads_trace():
    stop = threading.Event()
    errors = []

    def trace():
        try:
            while not stop.is_set():
                q.build(q.Broadcast(data=b"x"))
        except BaseException as e:  # pragma: no cover - reported below
            errors.append(e)

    first = []
    q.set_trace_sink(first.append)
    threads = [threading.Thread(target=trace) for _ in range(4)]
    for t in threads:
        t.start()
    # the threads are tracing before the swaps begin
    deadline = time.monotonic() + 60
    while len(first) < 100 and not errors and time.monotonic() < deadline:
        time.sleep(0.001)
    assert len(first) >= 100
    for _ in range(200):
        q.set_trace_sink([].append)
    q.set_trace_sink(None)
    stop.set()
    for t in threads:
        t.join(timeout=60)
    assert not any(t.is_alive() for t in threads) and not errors
    assert set(first) == {"MsgBuilder - Building Broadcast message\n"}


@pytest.mark.parametrize("with_none", [False, True], ids=["sinks", "sinks and None"])
def test_a_call_traces_into_the_sink_set_when_it_began_or_a_later_one(with_none):
    """Sinks swapped while threads trace, each swap once every thread has
    made a call after the last: a trace reaches the sink in force when its
    call began, or a later one; with no None between, every trace reaches
    exactly one; and the module drops each sink it no longer has."""
    threads, swaps = 4, 24
    began = threading.local()
    now = [0]  # the generation of the sink set last, written once its setter returned
    done = [set() for _ in range(swaps + 1)]  # threads with a call begun under each
    cond = threading.Condition()
    stop = threading.Event()
    traces = []  # (the sink's generation, the generation its call began under)
    calls = []
    errors = []

    class Sink:
        def __init__(self, k):
            self.k = k

        def __call__(self, text):
            traces.append((self.k, began.k))

    def work():
        n = 0
        try:
            while not stop.is_set():
                began.k = now[0]
                q.build(q.Broadcast(data=b"x"))  # one trace
                n += 1
                with cond:
                    done[began.k].add(threading.get_ident())
                    cond.notify_all()
        except BaseException as e:  # pragma: no cover - reported below
            errors.append(e)
        calls.append(n)

    def none_at(k):
        return with_none and k % 3 == 2

    first = Sink(0)
    refs = [weakref.ref(first)]
    q.set_trace_sink(first)
    del first
    workers = [threading.Thread(target=work, daemon=True) for _ in range(threads)]
    for w in workers:
        w.start()
    try:
        for k in range(swaps + 1):
            if k > 0:
                sink = None if none_at(k) else Sink(k)
                if sink is not None:
                    refs.append(weakref.ref(sink))
                q.set_trace_sink(sink)
                del sink
                now[0] = k
            with cond:
                assert cond.wait_for(lambda: len(done[k]) == threads or errors, timeout=60)
    finally:
        stop.set()
        for w in workers:
            w.join(timeout=60)
    q.set_trace_sink(None)
    assert not any(w.is_alive() for w in workers) and not errors
    assert all(k >= g and not none_at(k) for k, g in traces)
    assert {g for _, g in traces} >= {k for k in range(swaps + 1) if not none_at(k)}
    if not with_none:
        assert len(traces) == sum(calls)
    assert all(r() is None for r in refs)
