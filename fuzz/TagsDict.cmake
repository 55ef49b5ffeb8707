# Writes OUT, the fuzzers' dictionary: every opening and closing tag of the
# list LIST (QarMsgKinds.def), in the order of FuzzSupport.h's tags(), then
# the bytes that end a tag or a text.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/../tests/list/KindList.cmake")
qarmsg61_read_list(list "${LIST}")
set(dict "# the tags of the message format, for the fuzzers; written from QarMsgKinds.def\n")
foreach(word IN LISTS list_MESSAGE_TAG list_FIELD_TAGS list_KIND_TAGS)
    string(APPEND dict "open_${word}=\"<${word}>\"\nclose_${word}=\"</${word}>\"\n")
endforeach()
string(APPEND dict "lt=\"<\"\nnul=\"\\x00\"\n")
# unchanged, not rewritten: what depends on it is not built again
file(CONFIGURE OUTPUT "${OUT}" CONTENT "${dict}" @ONLY)
