# libqarmsg61c's sources, from this folder, its headers' folders (its own,
# and the list of kinds that they expand) and what a static copy of it
# defines: this folder's CMakeLists.txt and the Python package's setup.py
# both build from here. Every source compiles on every platform (a
# platform's own file guards itself). setup.py reads each set() as a name and
# plain words: keep to that form.
set(qarmsg61c_sources
    src/Kinds.cpp
    src/Records.cpp
    src/Messages.cpp
    src/Streams.cpp
    src/Traces.cpp
    src/ThreadStatePosix.cpp
    src/ThreadStateWin32.cpp)
set(qarmsg61c_include_dirs include ../include)
set(qarmsg61c_static_definitions QARMSG61C_STATIC)
