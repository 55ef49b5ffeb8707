"""The package against what a Python user would write otherwise, for a 16 B
broadcast: xml.etree.ElementTree doing the same work, a compiled regular
expression that gives the payload (and makes the record), a namedtuple of
the same fields and the text put together by bytes concatenation;
iter_records over a stream of 1 KiB messages, from bytes and from a file on
disk (and Decoder.feed in reads of 64 KiB), and over 10,000 small messages
of mixed kinds; read of a 4 MiB text on 4 threads against hashlib.sha256 of
the same bytes, each as many times faster than on one thread (the threads
need 4 CPUs), beside a plain copy of those bytes, the floor of any read;
and set_trace_sink while 16 threads read under a sink, beside
time.sleep(0), which gives the GIL up once and so costs about one switch
interval. The figures are held to the targets, which the table ends with.
Run with the interpreter that has the package installed:

    python bench.py                 # a table
    python bench.py --json out.json # the figures, for scripts/bench

Each figure is the median of the runs' best loops (timeit, a run of
--repeat loops of about 0.2 s each); a threads figure is the median of
--repeat rounds, beside the lowest and highest; a swap's figures are the
median and the longest of --swaps swaps. The interpreter is left as it is."""

import argparse
import collections
import hashlib
import json
import re
import os
import statistics
import sys
import tempfile
import threading
import time
import timeit
import xml.etree.ElementTree as ET
from pathlib import Path

# the installed package, not its sources beside this file
sys.path[:] = [p for p in sys.path if Path(p or ".").resolve() != Path(__file__).resolve().parent]
import qarmsg61 as q  # noqa: E402

PAYLOAD = b"0123456789abcdef"  # 16 B
TEXT = q.build(q.Broadcast(data=PAYLOAD))
PATTERN = re.compile(rb"<msg><bcst><ndat>(.*?)</ndat></bcst></msg>", re.S)


def et_read():
    return q.Broadcast(data=ET.fromstring(TEXT).find("bcst/ndat").text.encode())


def et_build():
    msg = ET.Element("msg")
    ET.SubElement(ET.SubElement(msg, "bcst"), "ndat").text = PAYLOAD.decode()
    return ET.tostring(msg)


def re_read():
    return q.Broadcast(data=PATTERN.fullmatch(TEXT)[1])


def re_group():
    return PATTERN.fullmatch(TEXT).group(1)


REC = q.Broadcast(data=PAYLOAD)
Tuple1 = collections.namedtuple("Tuple1", "data")
HEAD, TAIL = b"<msg><bcst><ndat>", b"</ndat></bcst></msg>"
CASES = {
    "read": lambda: q.read(TEXT),
    "parse": lambda: q.parse(TEXT),
    "build": lambda: q.build(REC),
    "etree read": et_read,
    "etree build": et_build,
    "regex read": re_read,
    "regex group": re_group,
    "record": lambda: q.Broadcast(PAYLOAD),
    "record by name": lambda: q.Broadcast(data=PAYLOAD),
    "namedtuple": lambda: Tuple1(PAYLOAD),
    "namedtuple by name": lambda: Tuple1(data=PAYLOAD),
    "build new": lambda: q.build(q.Broadcast(PAYLOAD)),
    "concatenation": lambda: HEAD + PAYLOAD + TAIL,
}


def per_call(fn, repeat):
    timer = timeit.Timer(fn)
    loops, _ = timer.autorange()
    best = [min(timer.repeat(repeat=3, number=loops)) / loops for _ in range(repeat)]
    return statistics.median(best) * 1e9, min(best) * 1e9


def stream_rates(repeat):
    """MB/s of iter_records over 4 MiB of 1 KiB messages, from bytes and
    from a file on disk, and of Decoder.feed in 64 KiB reads: (median,
    best) each."""
    one = q.build(q.Broadcast(data=b"x" * (1024 - len(q.build(q.Broadcast())))))
    assert len(one) == 1024
    data = b"\n".join([one] * 4096)
    chunks = [data[i:i + 65536] for i in range(0, len(data), 65536)]
    fd, path = tempfile.mkstemp(suffix=".qarmsg")
    os.write(fd, data)
    os.close(fd)

    def from_file():
        with open(path, "rb") as f:
            return sum(1 for _ in q.iter_records(f))

    def decoded():
        d = q.Decoder()
        n = sum(len(d.feed(c)) for c in chunks)
        d.close()
        return n

    cases = {"bytes": lambda: sum(1 for _ in q.iter_records(data)), "file": from_file}
    if hasattr(q, "Decoder"):
        cases["decoder"] = decoded
    try:
        rates = {}
        for name, fn in cases.items():
            assert fn() == 4096, name
            best = []
            for _ in range(repeat):
                seconds = min(timeit.repeat(fn, number=1, repeat=3))
                best.append(len(data) / seconds / 1e6)
            rates[name] = (statistics.median(best), max(best))
        return rates
    finally:
        os.unlink(path)


def mixed_rate(repeat):
    """MB/s of iter_records over 10,000 small messages of mixed kinds, about
    150 B each: (median, best)."""
    kinds = [
        q.Broadcast(b"b" * 120), q.Attach(b"{8d2f6c1e-guid}", b"n" * 90), q.State(b"s" * 130),
        q.AddTargets([b"t" * 40, b"u" * 40]), q.Notify(b"n" * 125), q.SetRepos(b"r" * 125),
    ]
    data = b"\n".join(q.build(kinds[i % len(kinds)]) for i in range(10_000))
    assert 140 <= len(data) / 10_000 <= 160, len(data) / 10_000

    def run():
        return sum(1 for _ in q.iter_records(data))

    assert run() == 10_000
    best = [len(data) / min(timeit.repeat(run, number=1, repeat=3)) / 1e6 for _ in range(repeat)]
    return statistics.median(best), max(best)


def threads_scaling(repeat, threads=4, size=4 << 20):
    """How many times faster threads calls take than one thread making them
    all, for read of a size text, hashlib.sha256 of the same bytes and a
    copy of them into new bytes without the GIL, in repeat rounds that time
    each in turn: {"read": [...], "sha256": [...], "copy": [...]}, or None
    with fewer CPUs. The one thread is a thread too, never the main one:
    glibc's main heap, alone among its arenas, hands the 8 MiB that a read
    frees back to the system and faults it in again on the next read, which
    would time the main thread's heap instead of the threads."""
    if len(os.sched_getaffinity(0)) < threads:
        return None
    text = q.build(q.Broadcast(b"x" * (size - len(q.build(q.Broadcast())))))
    calls = 8

    def timed(count, fn):
        def one():
            for _ in range(calls * threads // count):
                fn()

        workers = [threading.Thread(target=one) for _ in range(count)]
        t0 = time.perf_counter()
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        return time.perf_counter() - t0

    # the floor of any read that gives bytes: one copy of the text into new
    # bytes, made without the GIL as bytes.join makes a long one
    pair = (text, b"")
    cases = {"read": lambda: q.read(text), "sha256": lambda: hashlib.sha256(text).digest(),
             "copy": lambda: b"".join(pair)}
    rounds = {name: [] for name in cases}
    for _ in range(repeat):
        for name, fn in cases.items():
            rounds[name].append(timed(1, fn) / timed(threads, fn))
    return rounds


def swap_ms(swaps, threads=16):
    """The median and longest wall time of set_trace_sink, and of
    time.sleep(0), while threads read under a Python sink, in ms."""
    stop = threading.Event()
    started = threading.Barrier(threads + 1)

    def sink(text):
        return len(text)

    def other(text):
        return len(text)

    def work():
        q.read(TEXT)  # traced once before the swaps begin
        started.wait()
        while not stop.is_set():
            q.read(TEXT)

    q.set_trace_sink(sink)
    workers = [threading.Thread(target=work, daemon=True) for _ in range(threads)]
    for w in workers:
        w.start()
    started.wait()
    swap, sleep = [], []
    for i in range(swaps):
        t0 = time.perf_counter()
        q.set_trace_sink(other if i % 2 == 0 else sink)
        t1 = time.perf_counter()
        time.sleep(0)
        t2 = time.perf_counter()
        swap.append((t1 - t0) * 1e3)
        sleep.append((t2 - t1) * 1e3)
    stop.set()
    for w in workers:
        w.join()
    q.set_trace_sink(None)
    return (statistics.median(swap), max(swap)), (statistics.median(sleep), max(sleep))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--json", help="write the figures here")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--swaps", type=int, default=40)
    args = parser.parse_args()
    assert et_read() == q.read(TEXT) == re_read() and et_build() == TEXT
    assert re_group() == PAYLOAD and q.build(q.Broadcast(PAYLOAD)) == HEAD + PAYLOAD + TAIL
    figures = {name: per_call(fn, args.repeat) for name, fn in CASES.items()}
    rates = stream_rates(args.repeat)
    rates["mixed"] = mixed_rate(args.repeat)
    rate = rates["bytes"]
    rounds = threads_scaling(args.repeat)
    swap, sleep = swap_ms(args.swaps)
    ns = {name: m for name, (m, _) in figures.items()}
    targets = [
        ("a record costs no more than a namedtuple", ns["record"], ns["namedtuple"], "ns",
         ns["record"] <= ns["namedtuple"]),
        ("a record by name costs no more than a namedtuple's", ns["record by name"],
         ns["namedtuple by name"], "ns", ns["record by name"] <= ns["namedtuple by name"]),
        ("build(Broadcast(p)) at most 5 x concatenation", ns["build new"], ns["concatenation"], "ns",
         ns["build new"] <= 5 * ns["concatenation"]),
        ("read at most half of fullmatch(...).group(1)", ns["read"], ns["regex group"], "ns",
         ns["read"] <= ns["regex group"] / 2),
        ("iter_records of small mixed messages at least 200 MB/s", rates["mixed"][0], 200, "MB/s",
         rates["mixed"][0] >= 200),
    ]
    scaling = None if rounds is None else {name: statistics.median(r) for name, r in rounds.items()}
    if scaling is not None:
        targets.append(("read of 4 MiB on 4 threads scales at least half as well as sha256",
                        scaling["read"], scaling["sha256"], "x",
                        scaling["read"] >= scaling["sha256"] / 2))
    result = {
        "ns": {name: {"median": m, "best": b} for name, (m, b) in figures.items()},
        "iter_records_mb_s": {"median": rate[0], "best": rate[1]},
        "stream_mb_s": {name: {"median": m, "best": b} for name, (m, b) in rates.items()},
        "threads_scaling": scaling,
        "threads_scaling_rounds": rounds,
        "set_trace_sink_ms": {"median": swap[0], "max": swap[1]},
        "sleep0_ms": {"median": sleep[0], "max": sleep[1]},
        "targets": [{"what": w, "measured": m, "against": a, "unit": u, "met": ok}
                    for w, m, a, u, ok in targets],
    }
    if args.json:
        with open(args.json, "w") as f:
            json.dump(result, f, indent=2)
    for name, (m, b) in figures.items():
        print(f"{name:18s} {m:8.0f} ns  (best {b:.0f})")
    shown = {"bytes": "iter bytes", "file": "iter file", "decoder": "Decoder", "mixed": "iter mixed"}
    for name, (m, b) in rates.items():
        size = "10,000 mixed of ~150 B" if name == "mixed" else "1 KiB messages"
        print(f"{shown[name]:18s} {m:8.0f} MB/s (best {b:.0f}), {size}")
    if rounds is None:
        print("4 threads          skipped: fewer than 4 CPUs to run on")
    else:
        line = ", ".join(f"{name} {scaling[name]:.2f} x ({min(r):.2f} to {max(r):.2f})"
                         for name, r in rounds.items())
        print(f"4 threads          {line}, 4 MiB")
    print(f"sink swap          {swap[0]:8.3f} ms   (max {swap[1]:.3f}), 16 threads reading under a sink")
    print(f"sleep(0)           {sleep[0]:8.2f} ms   (max {sleep[1]:.2f}), the same threads")
    print()
    for what, measured, against, unit, met in targets:
        print(f"{'met   ' if met else 'MISSED'} {what}: {measured:,.2f} {unit} against {against:,.2f}")


if __name__ == "__main__":
    main()
