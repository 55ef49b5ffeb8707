"""Long texts, which build, read and parse work on without the GIL: a
buffer that a sink on another thread changes meanwhile gives the record of
the text as it was, and the sink, called without the GIL, takes it back."""

import threading

import pytest

import qarmsg61 as q

# far above the size from which the GIL is given up
PAYLOAD = b"x" * (1 << 20)
TEXT = q.build(q.Broadcast(PAYLOAD))
SHORT = q.build(q.State(b"s"))


@pytest.fixture(autouse=True)
def no_sink_after():
    yield
    q.set_trace_sink(None)


@pytest.mark.parametrize("call", [q.read, q.parse])
@pytest.mark.parametrize("kind", ["bytearray", "memoryview"])
def test_a_buffer_changed_by_a_sink_on_another_thread_during_a_read(call, kind):
    """The reading thread's first trace waits until another thread's sink
    has changed the buffer in place and cut it short; the read goes on
    with the text it was given."""
    store = bytearray(TEXT)
    text = store if kind == "bytearray" else memoryview(store)
    reader = threading.get_ident()
    inside, changed = threading.Event(), threading.Event()
    seen = []

    def sink(line):
        if threading.get_ident() == reader:
            seen.append(line)
            if not inside.is_set():
                inside.set()
                assert changed.wait(60)
        elif not changed.is_set():
            store[17:21] = b"</nd"  # the payload's first bytes close it early
            if kind == "bytearray":
                del store[len(store) // 2 :]  # nothing holds its memory
            changed.set()

    def change():
        assert inside.wait(60)
        q.read(SHORT)  # traces on this thread, into the sink

    other = threading.Thread(target=change)
    other.start()
    q.set_trace_sink(sink)
    try:
        rec = call(text)
    finally:
        q.set_trace_sink(None)
        other.join(60)
    assert changed.is_set() and not other.is_alive()
    assert rec == q.Broadcast(PAYLOAD)
    assert store[17:21] == b"</nd" and seen[0].endswith(" - Broadcast message\n")


def test_long_builds_and_reads_on_threads_give_their_own_records():
    """Threads building and reading long texts at once, each under the sink
    that takes the GIL back for every trace."""
    seen = []
    q.set_trace_sink(seen.append)
    results = {}

    def work(i):
        rec = q.Attach(bytes([65 + i]) * (64 << 10), b"n" * (32 << 10))
        results[i] = q.read(q.build(rec)) == rec == q.read(bytearray(q.build(rec)))

    workers = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for w in workers:
        w.start()
    for w in workers:
        w.join(60)
    q.set_trace_sink(None)
    assert results == {i: True for i in range(4)}
    assert seen.count("MsgBuilder - Building Attach message\n") == 8
    assert seen.count("lpReadMsg - Attach message\n") == 8
