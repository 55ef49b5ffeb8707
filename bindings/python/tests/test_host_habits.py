"""The package as a host process uses it, each case in a child interpreter:
exiting at once with daemon threads reading under a sink, and Ctrl-C while
a sink runs under iter_records."""

import select
import signal
import subprocess
import sys
import textwrap

import pytest


def child(code):
    return subprocess.Popen(
        [sys.executable, "-c", textwrap.dedent(code)],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )


# The threads spend their time inside the sink, without the GIL. CPython
# ends such a thread when it wants the GIL back once the interpreter is
# finalizing, so the main thread's exit lingers without the GIL: in the
# finalizer of a cycle that only the collection at exit frees.
DAEMONS = """
    import gc
    import threading
    import time
    import qarmsg61 as q

    text = q.build(q.Broadcast(data=b"x"))

    def sink(line):
        time.sleep(0.001)

    q.set_trace_sink(sink)
    ready = threading.Barrier(5, timeout=60)

    def work():
        q.read(text)
        ready.wait()
        while True:
            q.read(text)

    for _ in range(4):
        threading.Thread(target=work, daemon=True).start()
    ready.wait()

    class Linger:
        def __del__(self, sleep=time.sleep):
            sleep(0.05)

    gc.disable()
    linger = Linger()
    linger.cycle = linger
    del linger
"""


def test_exiting_with_daemon_threads_inside_a_sink():
    runs = [child(DAEMONS) for _ in range(24)]
    results = [(p.communicate(timeout=120), p.returncode) for p in runs]
    failed = [(rc, err) for (_, err), rc in results if rc != 0 or "FATAL" in err]
    assert not failed, f"{len(failed)} of {len(runs)} exits failed, the first: {failed[0]}"


# The sink's first call says so and waits for the interrupt, which so comes
# inside the sink; the stream has no end, so a run that lost the interrupt
# never finishes.
INTERRUPTED = """
    import io
    import signal
    import sys
    import time
    import qarmsg61 as q

    # whatever the runner's own handling of SIGINT
    signal.signal(signal.SIGINT, signal.default_int_handler)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})
    sys.unraisablehook = lambda u: print("UNRAISABLE", u.exc_type, file=sys.stderr, flush=True)
    unit = q.build(q.Broadcast(data=b"x" * 100)) + b"\\n"
    block = unit * (65536 // len(unit) + 2)

    class Endless(io.RawIOBase):
        at = 0

        def readable(self):
            return True

        def read(self, n=-1):
            n = 65536 if n < 0 else min(n, 65536)
            start = self.at % len(unit)
            self.at += n
            return block[start:start + n]

    first = True

    def sink(text):
        global first
        if first:
            first = False
            print("tracing", flush=True)
            while True:
                time.sleep(0.01)

    q.set_trace_sink(sink)
    for record in q.iter_records(Endless()):
        pass
"""


@pytest.mark.skipif(sys.platform == "win32", reason="SIGINT is POSIX's")
def test_ctrl_c_inside_a_sink_stops_iter_records():
    p = child(INTERRUPTED)
    try:
        ready, _, _ = select.select([p.stdout], [], [], 60)
        line = p.stdout.readline() if ready else ""
        if line == "tracing\n":
            p.send_signal(signal.SIGINT)
        _, err = p.communicate(timeout=60)
    finally:
        if p.poll() is None:
            p.kill()
            p.communicate()
    assert line == "tracing\n", err
    lines = err.splitlines()
    assert p.returncode != 0 and lines[0].startswith("Traceback") and lines[-1] == "KeyboardInterrupt", err
    assert "UNRAISABLE" not in err and "Exception ignored" not in err, err


# The thread reads long texts, without the GIL, so that its traces come to
# the sink from calls that gave it up, until the interpreter's end. The hook
# registered before the import runs after the package's own, which turned
# the sink off for good.
TEARDOWN = """
    import atexit
    import sys
    import threading

    def after():
        import qarmsg61 as q
        try:
            q.set_trace_sink(print)
        except RuntimeError:
            print("closed", flush=True)

    atexit.register(after)
    import qarmsg61 as q

    text = q.build(q.Broadcast(b"x" * (1 << 20)))
    traced = threading.Event()

    def sink(line):
        traced.set()

    def work():
        while True:
            q.read(text)

    q.set_trace_sink(sink)
    threading.Thread(target=work, daemon=True).start()
    assert traced.wait(60)
"""


def test_exiting_with_a_sink_set_while_a_thread_traces():
    runs = [child(TEARDOWN) for _ in range(16)]
    results = [(p.communicate(timeout=120), p.returncode) for p in runs]
    failed = [(rc, out, err) for (out, err), rc in results
              if rc != 0 or out != "closed\n" or "FATAL" in err or "Exception ignored" in err]
    assert not failed, f"{len(failed)} of {len(runs)} exits failed, the first: {failed[0]}"


# The trace sinks are one per process: a second interpreter is refused the
# module, by its own import below 3.12 and by CPython's from 3.12 on.
SECOND_INTERPRETER = """
    import sys
    import qarmsg61 as q
    try:
        import _xxsubinterpreters as interpreters
    except ImportError:
        import _interpreters as interpreters
    interp = interpreters.create()
    try:
        interpreters.run_string(interp, f"import sys; sys.path[:] = {sys.path!r}; import qarmsg61")
    except Exception as e:
        print("refused" if "ImportError" in str(e) or "subinterpreters" in str(e) else e)
    q.set_trace_sink(sys.stdout.write)
    q.read(q.build(q.State(b"up")))
"""


@pytest.mark.skipif(sys.implementation.name != "cpython", reason="CPython's interpreters")
def test_a_second_interpreter_is_refused():
    p = child(SECOND_INTERPRETER)
    out, err = p.communicate(timeout=120)
    assert p.returncode == 0 and out.splitlines()[0] == "refused", (out, err)
    assert out.splitlines()[1:] == ["MsgBuilder - Building State change message",
                                    "lpReadMsg - State change message"]
