"""The native layer: bindings/python/src/_native.c against CPython's limited
API, linked with the C interface's library code itself, which is compiled
here from the repository's sources, so that the package needs nothing
installed beside it. The type stub of the record classes is written from the
library's list of kinds, QarMsgKinds.def."""

import os
import re
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.build_py import build_py

HERE = Path(__file__).resolve().parent
# the repository; a copy of this folder elsewhere is told where it is
ROOT = Path(os.environ.get("QARMSG61_SOURCE_DIR", HERE.parent.parent)).resolve()
LIMITED_API = "0x03080000"

# The library's sources and the C interface's, as the CMake build has them;
# absolute, so that their objects land inside the build's own folder.
CXX_SOURCES = sorted(str(p) for d in ("src", "zkdg61/src", "c/src") for p in (ROOT / d).glob("*.cpp"))
# the project's version and the C interface's ABI version, which stand in its
# CMakeLists.txt
TOP = (ROOT / "CMakeLists.txt").read_text()
VERSION = re.search(r"project\(qarmsg61\s+VERSION\s+([0-9.]+)", TOP)[1]
ABI_VERSION = re.search(r"set\(QARMSG61C_ABI_VERSION\s+([0-9]+)\)", TOP)[1]


MACROS = [
    ("Py_LIMITED_API", LIMITED_API),
    ("QARMSG61_STATIC", None),
    ("ZKDG61_STATIC", None),
    ("QARMSG61C_STATIC", None),
]
INCLUDE_DIRS = [str(ROOT / d) for d in ("include", "zkdg61/include", "src", "c/src")]


class BuildExt(build_ext):
    """Compiles the library's C++ sources, which lie outside this folder, into
    the build's own, and links their objects into the module."""

    def build_extension(self, ext: Extension) -> None:
        generated = Path(self.build_temp) / "include"
        write_version_header(generated)
        ext.include_dirs = [str(generated)] + ext.include_dirs
        objects = self.compiler.compile(
            CXX_SOURCES,
            output_dir=self.build_temp,
            macros=MACROS,
            include_dirs=ext.include_dirs,
            debug=self.debug,
            extra_postargs=["-std=c++17", "-fvisibility=hidden", "-fvisibility-inlines-hidden"],
            depends=ext.depends,
        )
        ext.extra_objects = list(objects)
        super().build_extension(ext)


def write_version_header(folder: Path) -> None:
    """qarmsg61c_version.h from its template, as the CMake build writes it."""
    major, minor, patch = VERSION.split(".")
    values = {
        "PROJECT_VERSION": VERSION,
        "PROJECT_VERSION_MAJOR": major,
        "PROJECT_VERSION_MINOR": minor,
        "PROJECT_VERSION_PATCH": patch,
        "QARMSG61C_ABI_VERSION": ABI_VERSION,
    }
    template = (ROOT / "include" / "qarmsg61c_version.h.in").read_text()
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "qarmsg61c_version.h").write_text(re.sub(r"@(\w+)@", lambda m: values[m[1]], template))


def kinds() -> list:
    """(class name, tag, code, [(field, is_list)]) from QarMsgKinds.def."""
    text = (ROOT / "include" / "QarMsgKinds.def").read_text()
    fields = dict(re.findall(r'^QARMSG_FIELD_WORD\((\w+), (\w+)\)', text, re.M))
    out = []
    for ident, code, tag, name, body in re.findall(
        r'^QARMSG_KIND\((\w+),\s*(\d+),\s*"(\w+)",\s*"([^"]+)",\s*\w+,\s*(.*)\)\s*$', text, re.M
    ):
        del ident
        cls = "".join(w for w in name.split() if w[:1].isupper())
        made = [
            (fields[field], form == "LIST")
            for form, field in re.findall(r"QARMSG_(TEXT|BARE|LIST)\((\w+)", body)
        ]
        out.append((cls, tag, int(code), made))
    return out


def stub() -> str:
    lines = ["# The record classes, written from QarMsgKinds.def at build time.", ""]
    lines.append("from typing import Iterable, Tuple")
    lines.append("from . import Record")
    for cls, tag, code, fields in kinds():
        params = ", ".join(f"{f}: {'Iterable[bytes]' if lst else 'bytes'} = ..." for f, lst in fields)
        lines += ["", f"class {cls}(Record):", f"    code: int = {code}", f'    kind: str = "{tag}"']
        for f, lst in fields:
            lines.append(f"    @property\n    def {f}(self) -> {'Tuple[bytes, ...]' if lst else 'bytes'}: ...")
        lines.append(f"    def __new__(cls, {params}) -> \"{cls}\": ...")
    return "\n".join(lines) + "\n"


class BuildPy(build_py):
    """Writes qarmsg61/_records.pyi beside the package's sources in the build."""

    def run(self) -> None:
        super().run()
        target = Path(self.build_lib) / "qarmsg61" / "_records.pyi"
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_text(stub())


setup(
    version=VERSION,
    ext_modules=[
        Extension(
            "qarmsg61._native",
            sources=["src/_native.c"],
            include_dirs=INCLUDE_DIRS,
            define_macros=MACROS,
            # unwind tables on every target: a thread that CPython ends in a
            # sink unwinds through the module's frames
            extra_compile_args=["-std=c99", "-fvisibility=hidden", "-fexceptions"],
            language="c++",
            py_limited_api=True,
        )
    ],
    cmdclass={"build_ext": BuildExt, "build_py": BuildPy},
    options={"bdist_wheel": {"py_limited_api": "cp38"}},
)
