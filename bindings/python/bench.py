"""The package against what a Python user would write otherwise, for a 16 B
broadcast: xml.etree.ElementTree doing the same work, and a compiled regular
expression that gives the payload and makes the record; iter_records
over a stream of 1 KiB messages, from bytes and from a file on disk (and
Decoder.feed in reads of 64 KiB, where the package has it); and
set_trace_sink while 16 threads read
under a sink, beside time.sleep(0), which gives the GIL up once and so
costs about one switch interval. Run with the interpreter that has the
package installed:

    python bench.py                 # a table
    python bench.py --json out.json # the figures, for scripts/bench

Each figure is the median of the runs' best loops (timeit, a run of
--repeat loops of about 0.2 s each); a swap's figures are the median and
the longest of --swaps swaps. The interpreter is left as it is."""

import argparse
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


REC = q.Broadcast(data=PAYLOAD)
CASES = {
    "read": lambda: q.read(TEXT),
    "parse": lambda: q.parse(TEXT),
    "build": lambda: q.build(REC),
    "etree read": et_read,
    "etree build": et_build,
    "regex read": re_read,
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
    figures = {name: per_call(fn, args.repeat) for name, fn in CASES.items()}
    rates = stream_rates(args.repeat)
    rate = rates["bytes"]
    swap, sleep = swap_ms(args.swaps)
    result = {
        "ns": {name: {"median": m, "best": b} for name, (m, b) in figures.items()},
        "iter_records_mb_s": {"median": rate[0], "best": rate[1]},
        "stream_mb_s": {name: {"median": m, "best": b} for name, (m, b) in rates.items()},
        "set_trace_sink_ms": {"median": swap[0], "max": swap[1]},
        "sleep0_ms": {"median": sleep[0], "max": sleep[1]},
    }
    if args.json:
        with open(args.json, "w") as f:
            json.dump(result, f, indent=2)
    for name, (m, b) in figures.items():
        print(f"{name:12s} {m:8.0f} ns  (best {b:.0f})")
    shown = {"bytes": "iter bytes", "file": "iter file", "decoder": "Decoder"}
    for name, (m, b) in rates.items():
        print(f"{shown[name]:12s} {m:8.0f} MB/s (best {b:.0f}), 1 KiB messages")
    print(f"sink swap    {swap[0]:8.3f} ms   (max {swap[1]:.3f}), 16 threads reading under a sink")
    print(f"sleep(0)     {sleep[0]:8.2f} ms   (max {sleep[1]:.2f}), the same threads")


if __name__ == "__main__":
    main()
