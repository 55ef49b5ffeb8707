"""log_traces: each trace logged without its newline, those that report a
failure at WARNING and the rest at DEBUG, by the words the package keeps,
held here to every trace text of the library."""

import logging
import os
import re
from pathlib import Path

import pytest

import qarmsg61 as q

WARNING, DEBUG = logging.WARNING, logging.DEBUG

# Every trace text of the library (QARMSG_TRACE in src/*.cpp) as it stands
# there, a name pasted in as {kName}, and the level it is logged at.
TRACES = {
    "MsgBuilder - ERROR Message record does not match its type. Cannot build\n": WARNING,
    "MsgBuilder - Building {kName} message\n": DEBUG,
    "MsgBuilder - ERROR No message record. Cannot build\n": WARNING,
    "MsgBuilder - ERROR Invalid message type. Cannot build\n": WARNING,
    "bStringStarts - ERROR invalid pattern length\n": WARNING,
    "iGetNextTagType - ERROR no valid tag type found in...\n": WARNING,
    "%s\n": DEBUG,  # the text that the line above refers to
    "\n": DEBUG,
    "bGetTaggedSection - Unable to find closing character - %s\n": DEBUG,
    "bGetTaggedSection - Unable to find opening character - %s\n": DEBUG,
    "lpParseMsg - Broadcast message\n": DEBUG,
    "lpParseMsg - State message\n": DEBUG,
    "lpParseMsg - FAILED to parse Broadcast message\n": WARNING,
    "lpParseMsg - FAILED to parse State message\n": WARNING,
    "lpParseMsg - Not a vald message\n": WARNING,
    "lpParseMsg - No MSG text\n": DEBUG,
    "*** ERROR *** lpParseMsg - Unknown message\n": WARNING,
    "bGetTaggedSection -Invalid iterator\n": WARNING,
    "iGetNextTagType - INVALID type\n": WARNING,
    "bStringStarts - ERROR invalid parameters\n": WARNING,
    "lpReadMsg - FAILED to read %s message: %s expected\n": WARNING,
    "lpReadMsg - Not a message: it does not begin with <msg>\n": WARNING,
    "lpReadMsg - Not a message: it does not end with </msg>\n": WARNING,
    "lpReadMsg - {kName} message\n": DEBUG,
    "*** ERROR *** lpReadMsg - Unknown message\n": WARNING,
}
# the kinds' names in the traces, which {kName} stands for
NAMES = ["Broadcast", "Add Targets", "Del Targets", "Attach", "Notify", "Local Notify",
         "Notify All", "Local Notify All", "State change", "Select Server", "Set Repos"]
# the library's sources: those of QARMSG61_SOURCE_DIR, or of the repository
# the tests lie in
SOURCES = Path(os.environ.get("QARMSG61_SOURCE_DIR", Path(__file__).resolve().parents[3])) / "src"


def source_traces():
    """Each QARMSG_TRACE's text in src/*.cpp: its string literals joined,
    a name between them as {name}."""
    found = []
    for path in sorted(SOURCES.glob("*.cpp")):
        for call in re.finditer(r'QARMSG_TRACE\(\s*((?:"(?:[^"\\]|\\.)*"\s*|\w+\s*)+)', path.read_text()):
            pieces = re.findall(r'"((?:[^"\\]|\\.)*)"|(\w+)', call[1])
            found.append("".join(text.replace("\\n", "\n") if text or not name else f"{{{name}}}"
                                 for text, name in pieces))
    return found


@pytest.mark.skipif(not SOURCES.is_dir(), reason="the library's sources are not beside the tests")
def test_the_table_holds_every_trace_text_of_the_library():
    assert sorted(source_traces()) == sorted(TRACES)


def expansions(text):
    texts = [text.replace("{kName}", name) for name in NAMES] if "{kName}" in text else [text]
    return [t.replace("%s", "</ndat></bcst></msg>") for t in texts]


@pytest.fixture
def logged(caplog):
    """The sink that log_traces sets, and what it logs."""
    caplog.set_level(DEBUG, logger="qarmsg61")
    q.log_traces()
    sink = q.set_trace_sink(None)
    caplog.clear()
    return sink, caplog


@pytest.mark.parametrize("text", TRACES)
def test_every_trace_text_is_logged_at_its_level(logged, text):
    sink, caplog = logged
    for line in expansions(text):
        sink(line)
    assert [(r.name, r.levelno, r.getMessage()) for r in caplog.records] == [
        ("qarmsg61", TRACES[text], line[:-1]) for line in expansions(text)]


def test_log_traces_logs_a_calls_traces_and_gives_the_sink_it_replaces(caplog):
    logger = logging.getLogger("qarmsg61.test")
    caplog.set_level(DEBUG, logger="qarmsg61.test")
    seen = []
    assert q.set_trace_sink(seen.append) is None
    try:
        assert q.log_traces(logger) == seen.append
        q.read(q.build(q.State(b"up")))
        with pytest.raises(q.Refused):
            q.read(b"<msg>")
    finally:
        logging_sink = q.set_trace_sink(None)
    assert seen == [] and logging_sink is not None
    assert [(r.levelname, r.getMessage()) for r in caplog.records] == [
        ("DEBUG", "MsgBuilder - Building State change message"),
        ("DEBUG", "lpReadMsg - State change message"),
        ("WARNING", "lpReadMsg - Not a message: it does not end with </msg>"),
    ]
