# The library's sources, from this folder, its headers' folders and what a
# static copy of it defines: this folder's CMakeLists.txt and the Python
# package's setup.py both build from here. setup.py reads each set() as a
# name and plain words: keep to that form.
set(qarmsg61_sources
    QarMsgRecords.cpp
    QarMsgBuilder.cpp
    QarMsgParser.cpp
    QarMsgReader.cpp
    QarMsgStream.cpp)
set(qarmsg61_include_dirs ../include)
# the internal calls that a part carrying the library's objects may include
# beside its headers (the C interface's), and nothing else of this folder
set(qarmsg61_internal_include_dirs internal)
set(qarmsg61_static_definitions QARMSG61_STATIC)
