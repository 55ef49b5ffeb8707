"""Message records to tagged text and back, through the qarmsg61 library.

Every behaviour is the library's own: ``build`` writes a record's text as
``CQarMsgBuilder`` does, ``read`` reads any kind strictly as
``CQarMsgReader`` does, and ``parse`` is the lenient ``CQarMsgParser``, which
reads broadcasts and state changes and refuses the rest. Payloads are
``bytes``: message texts are 8-bit and may hold any byte.

>>> import qarmsg61 as q
>>> q.build(q.Broadcast(data=b"hello"))
b'<msg><bcst><ndat>hello</ndat></bcst></msg>'
"""

from typing import TYPE_CHECKING, BinaryIO, Callable, Dict, Iterator, Optional, Tuple, Type, Union

from . import _native

__all__ = [
    "Record",
    "Refused",
    "build",
    "parse",
    "read",
    "iter_records",
    "set_trace_sink",
    "last_trace",
    "kinds",
    "__version__",
]

__version__: str = _native.version()


class Refused(ValueError):
    """The library gave no record, or no text: ``trace`` says why, in the
    library's own words (its last trace). For ``iter_records``, ``index`` is
    the message's number from 0 and ``offset`` its first byte in the stream."""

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
        where = "" if self.index is None else f" (message {self.index}, at byte {self.offset})"
        return f"{self.args[0]}{where}: {self.trace.rstrip()}"


def _payload(name: str, value: object) -> bytes:
    if isinstance(value, bytes):
        return value
    if isinstance(value, str):
        raise TypeError(f"{name} must be bytes, not str: encode it first")
    if isinstance(value, (bytearray, memoryview)):
        return bytes(value)
    raise TypeError(f"{name} must be bytes, not {type(value).__name__}")


class Record(tuple):
    """The base of the record classes: a frozen tuple of the payloads in the
    order the text holds them, equal only to a record of its own class with
    the same payloads."""

    __slots__ = ()
    code: int = 0
    kind: str = ""
    _fields: Tuple[str, ...] = ()

    def __eq__(self, other: object) -> bool:
        return type(self) is type(other) and tuple.__eq__(self, other)  # type: ignore[arg-type]

    def __ne__(self, other: object) -> bool:
        return not self == other

    def __hash__(self) -> int:
        return hash((type(self), tuple(self)))

    def __repr__(self) -> str:
        fields = ", ".join(f"{name}={value!r}" for name, value in zip(self._fields, self))
        return f"{type(self).__name__}({fields})"

    def __reduce__(self):  # type: ignore[no-untyped-def]
        return (type(self), tuple(self))


def _class_name(name: str) -> str:
    # the trace name's capitalised words: "Add Targets" is AddTargets,
    # "State change" is State
    return "".join(word for word in name.split() if word[:1].isupper())


def _make_class(code: int, tag: str, name: str, fields: Tuple[Tuple[int, str, bool], ...]) -> type:
    names = tuple(field_name for _, field_name, _ in fields)
    lists = tuple(is_list for _, _, is_list in fields)

    def __new__(cls, *args: object, **kwargs: object) -> Record:  # type: ignore[no-untyped-def]
        if len(args) > len(names):
            raise TypeError(f"{cls.__name__} takes at most {len(names)} payloads")
        values = dict(zip(names, args))
        for key, value in kwargs.items():
            if key not in names:
                raise TypeError(f"{cls.__name__} has no field {key!r}")
            if key in values:
                raise TypeError(f"{cls.__name__} got {key!r} twice")
            values[key] = value
        made = []
        for field_name, is_list in zip(names, lists):
            value = values.get(field_name, () if is_list else b"")
            if is_list:
                if isinstance(value, (bytes, str)):
                    raise TypeError(f"{field_name} must be an iterable of bytes")
                made.append(tuple(_payload(field_name, item) for item in value))  # type: ignore[attr-defined]
            else:
                made.append(_payload(field_name, value))
        return tuple.__new__(cls, made)

    signature = ", ".join(f"{n}: {'Iterable[bytes]' if l else 'bytes'}" for n, l in zip(names, lists))
    namespace: Dict[str, object] = {
        "__slots__": (),
        "__new__": __new__,
        "__doc__": f"A {name} record ({tag}, code {code}): {_fields_doc(names, lists)}\n\n"
        f"{_class_name(name)}({signature})",
        "code": code,
        "kind": tag,
        "_fields": names,
    }
    for index, field_name in enumerate(names):
        namespace[field_name] = property(
            lambda self, i=index: tuple.__getitem__(self, i),
            doc=f"The {field_name} payload, "
            + ("a tuple of bytes." if lists[index] else "bytes."),
        )
    cls = type(_class_name(name), (Record,), namespace)
    cls.__module__ = __name__
    return cls


def _fields_doc(names: Tuple[str, ...], lists: Tuple[bool, ...]) -> str:
    return ", ".join(f"{n} ({'a tuple of bytes' if l else 'bytes'})" for n, l in zip(names, lists))


_by_code: Dict[int, type] = {}
for _code, _tag, _name, _fields in _native.kinds():
    _cls = _make_class(_code, _tag, _name, _fields)
    globals()[_cls.__name__] = _cls
    __all__.append(_cls.__name__)
    _by_code[_code] = _cls
_native._setup(Refused, tuple.__new__, _by_code)
del _code, _tag, _name, _fields, _cls

if TYPE_CHECKING:  # the classes above, as the build's stub names them
    from ._records import *  # noqa: F401,F403


def kinds() -> Tuple[Type[Record], ...]:
    """The record classes of every kind, in code order."""
    return tuple(_by_code.values())


def build(rec: Record) -> bytes:
    """The record's message text, as the library's builder writes it."""
    if not isinstance(rec, Record) or type(rec) is Record:
        raise TypeError(f"build takes a record, not {type(rec).__name__}")
    return _native.build(rec.code, tuple(rec))


def _bytes(data: Union[bytes, bytearray, memoryview]) -> bytes:
    return data if isinstance(data, bytes) else _payload("the text", data)


def parse(data: Union[bytes, bytearray, memoryview]) -> Record:
    """The lenient parse: a Broadcast or a State from a text that holds one,
    read as NUL-terminated. Raises Refused for anything else."""
    return _native.parse(data if type(data) is bytes else _bytes(data))


def read(data: Union[bytes, bytearray, memoryview]) -> Record:
    """The strict reading of a text of any kind: exactly one message as the
    builder writes it, payload bytes counted. Raises Refused otherwise."""
    return _native.read(data if type(data) is bytes else _bytes(data))


def last_trace() -> str:
    """The calling thread's last trace of a build, parse or read."""
    return _native.last_trace()


_CHUNK = 1 << 16


def _read_more(held: bytearray, start: int, read_chunk: Callable[[int], bytes]) -> bool:
    # Reads until at least as much again as is pending has come, or the end:
    # searching the pending bytes anew each time then stays linear in the
    # stream, however little each read gives. False at the end.
    want = len(held) + max(_CHUNK, len(held) - start)
    got = False
    while len(held) < want:
        more = read_chunk(want - len(held))
        if not more:
            break
        held += more
        got = True
    return got


def iter_records(source: Union[bytes, bytearray, memoryview, BinaryIO]) -> Iterator[Record]:
    """The records of messages sent back to back, read strictly, from bytes
    or from a binary file, read as the iteration goes. Newlines between and
    after messages are passed over. Raises Refused at a bad message, with
    its index and offset, and at bytes after the last message that end
    inside one."""
    if isinstance(source, (bytes, bytearray, memoryview)):
        held = _bytes(source)
        read_chunk = None
    else:
        held = bytearray()
        read_chunk = source.read
    base = 0  # the stream's offset of held[0]
    start = 0  # the next message begins here, after its newlines
    index = 0
    while True:
        while start < len(held) and held[start] in b"\r\n":
            start += 1
        end = _native.next_message(held, start)
        if end < 0:
            if read_chunk is not None and _read_more(held, start, read_chunk):
                # what was handed out goes once it is the larger part
                if start > len(held) // 2:
                    del held[:start]  # type: ignore[union-attr]
                    base += start
                    start = 0
                continue
            if start < len(held):
                raise Refused("the stream ends inside a message", "", index, base + start)
            return
        try:
            yield _native.read_at(held, start, end)
        except Refused as e:
            raise Refused(e.args[0], e.trace, index, base + start) from None
        index += 1
        start = end


def set_trace_sink(sink: Optional[Callable[[str], object]]) -> None:
    """Hands every trace of the library, a str with its closing newline, to
    sink, on the thread that traces; None removes it. A KeyboardInterrupt or
    SystemExit of the sink is raised by the call that traced, once the
    library has returned, and that call's later traces skip the sink; any
    other exception goes to sys.unraisablehook. A swap waits for nothing: a
    call already inside the old sink finishes with it, and a call begun
    after the swap traces into the new one."""
    _native.set_trace_sink(sink)
