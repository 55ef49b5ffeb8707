# zkdg61's sources, from this folder, its headers' folders and what a static
# copy of it defines: this folder's CMakeLists.txt and the Python package's
# setup.py both build from here. Every source compiles on every platform (a
# platform's own file guards itself). setup.py reads each set() as a name and
# plain words: keep to that form.
set(zkdg61_sources
    src/zkdg61.cpp
    src/HazardSinks.cpp
    src/ProcessFence.cpp
    src/ProcessEndWin32.cpp)
# the entry of each Windows DLL that carries zkdg61's objects, which tells it
# when the process is ending: a DLL's alone, never a static library's
set(zkdg61_dll_sources src/DllMainWin32.cpp)
set(zkdg61_include_dirs include)
# what a part that carries zkdg61's objects may include: SizedSink.h,
# ThreadExit.h and ProcessEnd.h
set(zkdg61_internal_include_dirs src)
set(zkdg61_static_definitions ZKDG61_STATIC)
