"""The type stub of the package, qarmsg61/__init__.pyi, which setup.py writes
at build time: the record classes from the library's list of kinds,
QarMsgKinds.def, and the functions, which tests/test_stub.py holds to the
built module."""

import re
from pathlib import Path
from typing import List, Tuple

Kind = Tuple[str, str, int, List[Tuple[str, bool]]]


def kinds(root: Path) -> List[Kind]:
    """(class name, tag, code, [(field, is_list)]) from QarMsgKinds.def."""
    text = (root / "include" / "QarMsgKinds.def").read_text()
    fields = dict(re.findall(r"^QARMSG_FIELD_WORD\((\w+), (\w+)\)", text, re.M))
    out = []
    for code, tag, name, body in re.findall(
        r'^QARMSG_KIND\(\w+,\s*(\d+),\s*"(\w+)",\s*"([^"]+)",\s*\w+,\s*(.*)\)\s*$', text, re.M
    ):
        # the trace name's capitalised words: "Add Targets" is AddTargets,
        # "State change" is State
        cls = "".join(w for w in name.split() if w[:1].isupper())
        made = [
            (fields[field], form == "LIST")
            for form, field in re.findall(r"QARMSG_(TEXT|BARE|LIST)\((\w+)", body)
        ]
        out.append((cls, tag, int(code), made))
    return out


HEAD = '''\
# The stub of qarmsg61, written by stubgen.py at build time; the record
# classes from the library's list of kinds, QarMsgKinds.def.

import logging
import socket
from typing import (Any, AsyncIterator, BinaryIO, Callable, Dict, Iterable, Iterator, List,
                    Optional, Tuple, Type, TypeVar, Union)

__version__: str
__all__: List[str]

_Bytes = Union[bytes, bytearray, memoryview]
_Sink = Callable[[str], object]
_R = TypeVar("_R", bound="Record")

class Refused(ValueError):
    trace: str
    index: Optional[int]
    offset: Optional[int]
    def __init__(self, message: str, trace: str, index: Optional[int] = ...,
                 offset: Optional[int] = ...) -> None: ...

class Record(Tuple[Any, ...]):
    code: int
    kind: str
    _fields: Tuple[str, ...]
    __match_args__: Tuple[str, ...]
    def _replace(self: _R, **fields: Any) -> _R: ...
    def _asdict(self) -> Dict[str, Any]: ...

def build(rec: Record, /) -> bytes: ...
def parse(data: _Bytes, /) -> Record: ...
def read(data: _Bytes, /) -> Record: ...
def last_trace() -> str: ...
def kinds() -> Tuple[Type[Record], ...]: ...
def kind_class(key: Union[int, str], /) -> Type[Record]: ...
def set_trace_sink(sink: Optional[_Sink], /) -> Optional[_Sink]: ...
def log_traces(logger: Optional[logging.Logger] = ...) -> Optional[_Sink]: ...
def iter_records(source: Union[_Bytes, BinaryIO, socket.socket], errors: str = ..., *,
                 max_message: Optional[int] = ...) -> Iterator[Union[Record, Refused]]: ...
def aiter_records(reader: Any, errors: str = ..., *,
                  max_message: Optional[int] = ...) -> AsyncIterator[Union[Record, Refused]]: ...

class Decoder:
    def __init__(self, mode: str = ..., max_message: Optional[int] = ...) -> None: ...
    def feed(self, data: _Bytes) -> List[Union[Record, Refused]]: ...
    def close(self) -> None: ...
'''


def stub(root: Path) -> str:
    lines = [HEAD]
    for cls, tag, code, fields in kinds(root):
        given = ", ".join(f"{f}: {'Iterable[_Bytes]' if lst else '_Bytes'} = ..." for f, lst in fields)
        names = ", ".join(f'"{f}"' for f, _ in fields)
        lines += [
            f"class {cls}(Record):",
            f"    code: int = {code}",
            f'    kind: str = "{tag}"',
            f"    _fields: Tuple[str, ...] = ({names},)",
            f"    __match_args__ = ({names},)",
        ]
        for f, lst in fields:
            lines += ["    @property", f"    def {f}(self) -> {'Tuple[bytes, ...]' if lst else 'bytes'}: ..."]
        lines += [
            f'    def __new__(cls, {given}) -> "{cls}": ...',
            f'    def _replace(self, *, {given}) -> "{cls}": ...',
            "    def _asdict(self) -> Dict[str, Any]: ...",
            "",
        ]
    return "\n".join(lines)


def write_stub(root: Path, target: Path) -> None:
    """Writes the stub of the kinds in root's QarMsgKinds.def to target."""
    target.parent.mkdir(parents=True, exist_ok=True)
    target.write_text(stub(root))
