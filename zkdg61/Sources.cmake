# zkdg61's sources, from this folder, and what a static copy of it defines:
# this folder's CMakeLists.txt and the Python package's setup.py both build
# from here. Every source compiles on every platform (a platform's own file
# guards itself). setup.py reads each set() as a name and plain words: keep
# to that form.
set(zkdg61_sources
    src/zkdg61.cpp
    src/HazardSinks.cpp
    src/ProcessFence.cpp
    src/ProcessEndWin32.cpp)
set(zkdg61_static_definitions ZKDG61_STATIC)
