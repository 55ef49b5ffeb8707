"""The trace sink: every trace as a str, a sink that raises, and a sink
swapped while other threads trace, which must not deadlock on the GIL."""

import sys
import threading
import time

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


def test_a_sink_that_raises_goes_to_the_unraisable_hook(monkeypatch):
    caught = []
    monkeypatch.setattr(sys, "unraisablehook", caught.append)

    def sink(text):
        raise RuntimeError("sink failed")

    q.set_trace_sink(sink)
    assert q.read(q.build(q.State(state=b"x"))) == q.State(state=b"x")
    assert len(caught) == 2 and all(isinstance(c.exc_value, RuntimeError) for c in caught)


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
