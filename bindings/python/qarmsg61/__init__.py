"""Message records to tagged text and back, through the qarmsg61 library.

Every behaviour is the library's own: ``build`` writes a record's text as
``CQarMsgBuilder`` does, ``read`` reads any kind strictly as
``CQarMsgReader`` does, and ``parse`` is the lenient ``CQarMsgParser``, which
reads broadcasts and state changes (the kinds that the library's list marks
``QARMSG_LENIENT``) and refuses the rest. Payloads are
``bytes``: message texts are 8-bit and may hold any byte. Streams of
messages sent back to back are read live, each record as soon as its bytes
have come, by the library's stream reader: ``iter_records`` over bytes, a
file or a socket, ``aiter_records`` over an asyncio stream, and ``Decoder``
for bytes pushed as they arrive.

>>> import qarmsg61 as q
>>> q.build(q.Broadcast(data=b"hello"))
b'<msg><bcst><ndat>hello</ndat></bcst></msg>'
"""

import inspect
import io
import logging
import os
import selectors
import socket
from collections import deque
from typing import (
    Any,
    AsyncIterator,
    BinaryIO,
    Callable,
    Deque,
    Iterator,
    List,
    Optional,
    Union,
)

from . import _native

__all__ = [
    "Record",
    "Refused",
    "build",
    "parse",
    "read",
    "iter_records",
    "aiter_records",
    "Decoder",
    "set_trace_sink",
    "log_traces",
    "last_trace",
    "kinds",
    "kind_class",
    "__version__",
]

__version__: str = _native.version()


class Refused(ValueError):
    """The library gave no record, or no text: ``trace`` says why, in the
    library's own words: every trace of that reading, in order, one a line;
    of traces longer than the library keeps (``QARMSG_LAST_TRACE_MAX``), the
    first bytes and the last. Its str ends with the trace's last line, the
    library's final word. From a stream, ``index`` is the message's number
    counted from 0 and ``offset`` its first byte in the stream counted from 0,
    newlines before it passed over; its words number messages from 1, as the
    qarmsg tool does ("message 2, at byte 26"). It pickles and copies with all
    of these."""

    def __init__(
        self,
        message: str,
        trace: str,
        index: Optional[int] = None,
        offset: Optional[int] = None,
    ) -> None:
        super().__init__(message)
        self.trace = trace
        self.index = index
        self.offset = offset

    def __str__(self) -> str:
        where = "" if self.index is None else f" (message {self.index + 1}, at byte {self.offset})"
        last = self.trace.rstrip().rpartition("\n")[2]
        return f"{self.args[0]}{where}: {last}" if last else f"{self.args[0]}{where}"

    def __reduce__(self):  # type: ignore[no-untyped-def]
        # the arguments __init__ wants, and whatever else was set on it
        state = {k: v for k, v in self.__dict__.items() if k not in ("trace", "index", "offset")}
        return (type(self), (self.args[0], self.trace, self.index, self.offset), state or None)


def _payload(name: str, value: object) -> bytes:
    if isinstance(value, bytes):
        return value
    if isinstance(value, str):
        raise TypeError(f"{name} must be bytes, not str: encode it first")
    if isinstance(value, (bytearray, memoryview)):
        return bytes(value)
    raise TypeError(f"{name} must be bytes, not {type(value).__name__}")


def _bytes(data: Union[bytes, bytearray, memoryview]) -> bytes:
    return data if isinstance(data, bytes) else _payload("the text", data)


_native._setup(Refused)

# The record classes are the native module's, one C type a kind, made from
# the library's list of kinds: tuples of their payloads in text order, with
# code, kind, _fields, __match_args__, _replace and _asdict. build, parse,
# read and the rest are its functions, called with no Python frame between.
Record = _native.Record
build = _native.build
parse = _native.parse
read = _native.read
last_trace = _native.last_trace
kinds = _native.kinds
kind_class = _native.kind_class
set_trace_sink = _native.set_trace_sink
for _cls in kinds():
    globals()[_cls.__name__] = _cls
    __all__.append(_cls.__name__)
del _cls


# The most one read asks of a source, and the slice of bytes fed at once.
_READ = 1 << 16
_ERRORS = {"raise": 0, "skip": 1, "yield": 2}
_MODES = {"read": 0, "parse": 1}
_Bytes = Union[bytes, bytearray, memoryview]


def _errors(errors: str) -> int:
    if errors not in _ERRORS:
        raise ValueError(f"errors must be 'raise', 'skip' or 'yield', not {errors!r}")
    return _ERRORS[errors]


def _bound(max_message: Optional[int]) -> int:
    if max_message is None:
        return 0
    if isinstance(max_message, bool) or not isinstance(max_message, int):
        raise TypeError(f"max_message must be an int or None, not {type(max_message).__name__}")
    if max_message < 1:
        raise ValueError("max_message must be at least 1, or None for no bound")
    return max_message


def _fileno(source: Any) -> Optional[int]:
    try:
        return int(source.fileno())
    except (AttributeError, OSError, ValueError):  # io.UnsupportedOperation is both
        return None


def _nonblocking(source: Any) -> bool:
    fd = _fileno(source)
    try:
        return fd is not None and not os.get_blocking(fd)
    except (AttributeError, OSError):  # no os.get_blocking, or not for this handle
        return False


def _wait(source: Any) -> None:
    # a non-blocking source with nothing ready: wait for bytes or its end
    fd = _fileno(source)
    if fd is None:
        raise BlockingIOError(
            "the source has no bytes ready and no fileno() to wait on: iterate again once it has"
        )
    with selectors.DefaultSelector() as selector:
        selector.register(fd, selectors.EVENT_READ)
        selector.select()


def _reader(source: Any) -> Callable[[], bytes]:
    # one read of what is ready, at most _READ bytes, b"" at the end
    if isinstance(source, socket.socket):
        recv = source.recv

        def read_socket() -> bytes:
            while True:
                try:
                    return recv(_READ)
                except BlockingIOError:
                    _wait(source)

        return read_socket
    if isinstance(source, io.TextIOBase):
        raise TypeError("iter_records reads a binary file, not a text file: open it with 'rb'")
    if isinstance(source, io.IOBase) and not source.readable():
        raise TypeError("iter_records reads a readable file")
    read1 = getattr(source, "read1", None)
    if callable(read1):  # a buffered file

        def read_buffered() -> bytes:
            waited = False
            while True:
                try:
                    data = read1(_READ)
                except BlockingIOError:
                    data = None
                # read1 gives b"" too when a non-blocking file has nothing
                # ready: the end only once it is readable
                if data or (data is not None and (waited or not _nonblocking(source))):
                    return data
                _wait(source)
                waited = True

        return read_buffered
    read = getattr(source, "read", None)
    if callable(read):  # a raw file: None while it has nothing ready

        def read_raw() -> bytes:
            while True:
                try:
                    data = read(_READ)
                except BlockingIOError:
                    data = None
                if data is not None:
                    return data
                _wait(source)

        return read_raw
    raise TypeError(
        "iter_records reads bytes, a binary file or a socket, "
        f"not {type(source).__name__}"
    )


def iter_records(
    source: Union[_Bytes, BinaryIO, socket.socket],
    errors: str = "raise",
    *,
    max_message: Optional[int] = None,
) -> Iterator[Union[Record, Refused]]:
    """The records of messages sent back to back, read strictly, from bytes,
    a binary file (buffered or raw) or a socket, cut as the tool's --each
    cuts them; newlines between and after messages are passed over.

    The stream is live: each record comes as soon as its bytes have, read
    as they are ready (read1, read, recv), never waiting for more. A
    non-blocking source with nothing ready is waited for on its fileno(),
    as a blocking one would be; one without a fileno() raises
    BlockingIOError, and iterating again goes on where it was.

    errors says what a bad message gives: "raise" raises its Refused, with
    its index and offset, and the next next() goes on with the message
    after it; "skip" passes it over; "yield" gives its Refused in its place.
    A stream that ends inside a message gives a Refused too.

    max_message bounds one message's bytes (None for no bound): a longer one
    is a Refused as soon as it is known to be, and its bytes are dropped, not
    held. Set it when the peer is not trusted.

    The work is the library's stream reader (qarmsg_stream), with each
    refusal's trace its own, right on any thread."""
    code = _errors(errors)
    bound = _bound(max_message)
    if isinstance(source, (bytes, bytearray, memoryview)):
        return _native.stream(0, bound, code, _bytes(source))
    return _native.stream(0, bound, code, _reader(source))


class Decoder:
    """The stream reader in push form, for recv loops and protocols, as
    xml.etree.ElementTree.XMLPullParser is for XML: feed bytes as they
    arrive and take what they completed, live, message by message.

    mode is "read" (strict, any kind, as read) or "parse" (lenient, as
    parse). max_message bounds one message's bytes (None for no bound): a
    longer one is refused as soon as it is known to be, and its bytes are
    dropped, not held; set it when the peer is not trusted.

    >>> d = Decoder()
    >>> d.feed(b"<msg><stat>up</st")
    []
    >>> d.feed(b"at></msg>\\n")
    [State(state=b'up')]
    >>> d.close()
    """

    __slots__ = ("_stream",)

    def __init__(self, mode: str = "read", max_message: Optional[int] = None) -> None:
        if mode not in _MODES:
            raise ValueError(f"mode must be 'read' or 'parse', not {mode!r}")
        self._stream = _native.stream(_MODES[mode], _bound(max_message), 0, None)

    def feed(self, data: _Bytes) -> List[Union[Record, "Refused"]]:
        """What these bytes completed, in order: records, and a Refused (with
        its index and offset) in place of each refused message."""
        return self._stream.feed(data if type(data) in (bytes, bytearray) else _bytes(data))

    def close(self) -> None:
        """Ends the stream: raises Refused if it ends inside a message."""
        self._stream.end(True)


class _AsyncRecords:
    """aiter_records' iterator: a Refused raised leaves it going."""

    __slots__ = ("_read", "_stream", "_ready", "_errors", "_ended")

    def __init__(self, read: Callable[[int], Any], errors: str, max_message: Optional[int]) -> None:
        self._errors = errors
        self._read = read
        self._stream = _native.stream(0, _bound(max_message), 0, None)
        self._ready: Deque[Union[Record, Refused]] = deque()
        self._ended = False

    def __aiter__(self) -> "_AsyncRecords":
        return self

    async def __anext__(self) -> Union[Record, Refused]:
        while True:
            while self._ready:
                item = self._ready.popleft()
                if not isinstance(item, Refused) or self._errors == "yield":
                    return item
                if self._errors == "raise":
                    raise item
            if self._ended:
                raise StopAsyncIteration
            data = await self._read(_READ)
            if data:
                self._ready.extend(self._stream.feed(data if type(data) in (bytes, bytearray) else _bytes(data)))
            else:
                self._ended = True
                self._ready.extend(self._stream.end(False))


def aiter_records(
    reader: Any, errors: str = "raise", *, max_message: Optional[int] = None
) -> AsyncIterator[Union[Record, Refused]]:
    """iter_records for an asyncio.StreamReader (any object whose read(n) is
    a coroutine giving what has come, b"" at the end):
    ``async for rec in aiter_records(reader)``. Live as iter_records is,
    with the same errors and max_message."""
    _errors(errors)
    read = getattr(reader, "read", None)
    if not inspect.iscoroutinefunction(read):
        raise TypeError(
            "aiter_records reads an asyncio.StreamReader, whose read() is a coroutine, "
            f"not {type(reader).__name__}"
        )
    return _AsyncRecords(read, errors, max_message)


# The words that mark a trace that reports a failure, in every trace text of
# the library (src/*.cpp): "*** ERROR *** lpReadMsg - Unknown message",
# "lpReadMsg - FAILED to read ...", "iGetNextTagType - INVALID type",
# "bGetTaggedSection -Invalid iterator", "lpReadMsg - Not a message: ...".
# tests/test_logging.py holds them to every one of those texts.
_FAILURE_WORDS = ("ERROR", "FAILED", "INVALID", "Invalid", "Not a")


def _trace_level(line: str) -> int:
    return logging.WARNING if any(word in line for word in _FAILURE_WORDS) else logging.DEBUG


def log_traces(logger: Optional[logging.Logger] = None) -> Optional[Callable[[str], object]]:
    """Sets a trace sink that logs each trace to logger (by default the
    "qarmsg61" logger), without its newline: the traces that report a
    failure at WARNING, the others at DEBUG. Returns the sink it replaces,
    or None, as set_trace_sink does; set_trace_sink(None) removes it."""
    target = logging.getLogger("qarmsg61") if logger is None else logger

    def log_trace(text: str) -> None:
        line = text[:-1] if text.endswith("\n") else text
        target.log(_trace_level(line), "%s", line)

    return set_trace_sink(log_trace)
