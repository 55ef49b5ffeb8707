"""The native layer: bindings/python/src/_native.c against CPython's limited
API, linked with the C interface's library code itself, which is compiled
here from the repository's sources, so that the package needs nothing
installed beside it. The sources, the include folders and the definitions
of their static copies are the ones the CMake build takes, from each
library's Sources.cmake; the version is project(VERSION) of the top
CMakeLists.txt. An sdist carries that part of the repository in its library/
folder and builds from it. The type stub of the record classes is written
from the library's list of kinds, QarMsgKinds.def."""

import os
import posixpath
import re
import shutil
import sys
from pathlib import Path
from typing import Dict, List

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.build_py import build_py
from setuptools.command.sdist import sdist

HERE = Path(__file__).resolve().parent
# the library's part of the repository inside an sdist
LIBRARY = "library"
# the repository: an sdist's own copy, else the one this folder lies in; a
# copy of this folder elsewhere is told where it is
if (HERE / LIBRARY).is_dir():
    ROOT = HERE / LIBRARY
else:
    ROOT = Path(os.environ.get("QARMSG61_SOURCE_DIR", HERE.parent.parent)).resolve()
# the folders whose Sources.cmake lists a library's sources
LIBRARIES = ("src", "zkdg61", "c")


def cmake_calls(path: Path, command: str) -> Dict[str, List[str]]:
    """Each call of command in a CMake file, as its first word and the rest:
    the form that Sources.cmake and the top CMakeLists.txt's version keep to
    (plain words, no parenthesis inside a call)."""
    text = re.sub(r"#.*", "", path.read_text())
    calls = re.finditer(rf"^\s*{command}\(\s*(\w+)([^)]*)\)", text, re.M | re.I)
    return {m[1]: m[2].split() for m in calls}


def library_lists() -> Dict[str, List[str]]:
    """The libraries' sources (a DLL's own too, which guard themselves) and
    include folders, public and internal, as paths from the repository, and
    the definitions of their static copies."""
    out: Dict[str, List[str]] = {"sources": [], "include_dirs": [], "definitions": []}
    for folder in LIBRARIES:
        for name, words in cmake_calls(ROOT / folder / "Sources.cmake", "set").items():
            paths = [posixpath.normpath(f"{folder}/{w}") for w in words]
            if name.endswith("_sources"):
                out["sources"] += paths
            elif name.endswith("_include_dirs"):
                out["include_dirs"] += [p for p in paths if p not in out["include_dirs"]]
            elif name.endswith("_static_definitions"):
                out["definitions"] += words
    return out


def versions() -> Dict[str, str]:
    """The variables of qarmsg61c_version.h.in, as the CMake build has them."""
    top = ROOT / "CMakeLists.txt"
    project = cmake_calls(top, "project")["qarmsg61"]
    version = project[project.index("VERSION") + 1]
    major, minor, patch = version.split(".")
    return {
        "PROJECT_VERSION": version,
        "PROJECT_VERSION_MAJOR": major,
        "PROJECT_VERSION_MINOR": minor,
        "PROJECT_VERSION_PATCH": patch,
        "QARMSG61C_ABI_VERSION": cmake_calls(top, "set")["QARMSG61C_ABI_VERSION"][0],
    }


LISTS = library_lists()
INCLUDE_DIRS = LISTS["include_dirs"]
VERSIONS = versions()
MACROS = [(name, None) for name in LISTS["definitions"]]


def sdist_files() -> List[str]:
    """What the build reads from the repository, as paths from it: the
    version's source, the licence, the lists, and the folders of the sources
    and the includes."""
    files = {"CMakeLists.txt", "LICENSE"} | {f"{folder}/Sources.cmake" for folder in LIBRARIES}
    folders = set(INCLUDE_DIRS) | {posixpath.dirname(source) for source in LISTS["sources"]}
    for folder in folders:
        files |= {
            f"{folder}/{p.name}"
            for p in (ROOT / folder).iterdir()
            if p.is_file() and p.name != "CMakeLists.txt"
        }
    return sorted(files)


class BuildExt(build_ext):
    """Compiles the library's C++ sources, which lie outside this folder, into
    the build's own, and links their objects into the module: optimised, and
    without debug information unless asked (--debug)."""

    def build_extension(self, ext: Extension) -> None:
        generated = Path(self.build_temp) / "include"
        write_version_header(generated)
        ext.include_dirs = [str(generated)] + ext.include_dirs
        # CPython's own flags carry -g: the last -g0 wins
        release = [] if self.debug else ["-g0"]
        cxx = ["-std=c++17", "-fvisibility=hidden", "-fvisibility-inlines-hidden"]
        objects = self.compiler.compile(
            # absolute, so that their objects land inside the build's own folder
            [str(ROOT / source) for source in LISTS["sources"]],
            output_dir=self.build_temp,
            macros=MACROS,
            include_dirs=ext.include_dirs,
            debug=self.debug,
            extra_postargs=cxx + release,
            depends=ext.depends,
        )
        ext.extra_objects = list(objects)
        ext.extra_compile_args = ext.extra_compile_args + release
        ext.extra_link_args = ext.extra_link_args + ([] if self.debug else ["-s"])
        super().build_extension(ext)


def write_version_header(folder: Path) -> None:
    """qarmsg61c_version.h from its template, as the CMake build writes it."""
    template = (ROOT / "include" / "qarmsg61c_version.h.in").read_text()
    folder.mkdir(parents=True, exist_ok=True)
    text = re.sub(r"@(\w+)@", lambda m: VERSIONS[m[1]], template)
    (folder / "qarmsg61c_version.h").write_text(text)


class Sdist(sdist):
    """Puts what the build reads from the repository into the sdist's
    library/, so that it builds with no repository around it."""

    def make_release_tree(self, base_dir: str, files: List[str]) -> None:
        super().make_release_tree(base_dir, files)
        for path in sdist_files():
            target = Path(base_dir) / LIBRARY / path
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(ROOT / path, target)


# the stub's writer beside this file, which the build backend does not put
# on sys.path
sys.path.insert(0, str(HERE))
from stubgen import write_stub  # noqa: E402


class BuildPy(build_py):
    """Writes qarmsg61/__init__.pyi, the stub of the package, into the build."""

    def run(self) -> None:
        super().run()
        write_stub(ROOT, Path(self.build_lib) / "qarmsg61" / "__init__.pyi")


setup(
    version=VERSIONS["PROJECT_VERSION"],
    ext_modules=[
        Extension(
            "qarmsg61._native",
            sources=["src/_native.c"],
            include_dirs=[str(ROOT / d) for d in INCLUDE_DIRS],
            define_macros=MACROS,
            # unwind tables on every target: a thread that CPython ends in a
            # sink unwinds through the module's frames
            extra_compile_args=["-std=c99", "-fvisibility=hidden", "-fexceptions"],
            language="c++",
            py_limited_api=True,
        )
    ],
    cmdclass={"build_ext": BuildExt, "build_py": BuildPy, "sdist": Sdist},
    options={"bdist_wheel": {"py_limited_api": "cp38"}},
)
