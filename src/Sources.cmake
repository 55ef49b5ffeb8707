# The library's sources, from this folder, and what a static copy of it
# defines: this folder's CMakeLists.txt and the Python package's setup.py
# both build from here. setup.py reads each set() as a name and plain words:
# keep to that form.
set(qarmsg61_sources
    QarMsgRecords.cpp
    QarMsgBuilder.cpp
    QarMsgParser.cpp
    QarMsgReader.cpp
    QarMsgStream.cpp)
set(qarmsg61_static_definitions QARMSG61_STATIC)
