# Checks a shared library's exports: what must be exported is, and nothing
# else of ours is. Expects LIB, WHICH (qarmsg61 with LIST, the list of kinds
# whose record classes it exports, zkdg61, or qarmsg61c with HEADER, its
# header, and ABI, its ABI version) and either NM and
# SANITIZED (whether the build is instrumented), for the dynamic symbol table
# of an ELF library, or OBJDUMP and CXXFILT, for the export table of a DLL,
# which must hold the public API and nothing else at all.
cmake_minimum_required(VERSION 3.25)
set(meta "(vtable for |typeinfo for |typeinfo name for )")
if(WHICH STREQUAL "qarmsg61")
    include("${CMAKE_CURRENT_LIST_DIR}/../list/KindList.cmake")
    qarmsg61_read_list(list "${LIST}")
    set(records tagBCMSG ${list_RECORDS})
    list(JOIN records "|" classes)
    set(classes "CQarMsgBuilder|CQarMsgParser|CQarMsgReader|CQarMsgStreamReader|${classes}")
    set(ours "^(${meta}?(${classes})(::|$)|QarMsgNextMessage\\()")
    set(required
        "CQarMsgBuilder::CQarMsgBuilder(tagBCMSG const*)"
        "CQarMsgBuilder::CQarMsgBuilder(CQarMsgBuilder const&)"
        "CQarMsgBuilder::operator=(CQarMsgBuilder const&)"
        "CQarMsgBuilder::~CQarMsgBuilder()"
        "CQarMsgParser::CQarMsgParser(CQarMsgParser const&)"
        "CQarMsgParser::operator=(CQarMsgParser const&)"
        "CQarMsgParser::~CQarMsgParser()"
        "CQarMsgParser::lpParseMsg()"
        "CQarMsgParser::iGetNextTagType(CTextIterator&)"
        "CQarMsgParser::bStringStarts(char const*, char const*)"
        "CQarMsgReader::CQarMsgReader(CQarMsgReader const&)"
        "CQarMsgReader::operator=(CQarMsgReader const&)"
        "CQarMsgReader::~CQarMsgReader()"
        "CQarMsgReader::lpReadMsg()"
        "CQarMsgStreamReader::bWaiting()"
        "CQarMsgStreamReader::svPending() const")
    # those whose std:: types the standard library spells its own way
    set(patterns
        "^CQarMsgBuilder::bBuildMessage\\(std::[^()]*&\\)$"
        "^CQarMsgParser::CQarMsgParser\\(std::[^()]* const&\\)$"
        "^CQarMsgParser::CQarMsgParser\\(std::[^()]*&&\\)$"
        "^CQarMsgParser::bGetTaggedSection\\(CTextIterator&, std::[^()]*&\\)$"
        "^CQarMsgReader::CQarMsgReader\\(std::[^()]* const&\\)$"
        "^CQarMsgReader::CQarMsgReader\\(std::[^()]*&&\\)$"
        "^QarMsgNextMessage\\(char const\\*, unsigned [a-z ]+, unsigned [a-z ]+&\\)$"
        "^CQarMsgStreamReader::CQarMsgStreamReader\\(CQarMsgStreamReader::EMode, unsigned [a-z ]+\\)$"
        "^CQarMsgStreamReader::Feed\\(char const\\*, unsigned [a-z ]+\\)$"
        "^CQarMsgStreamReader::eNext\\(std::[^()]*&\\)$")
    foreach(cls IN ITEMS CQarMsgBuilder CQarMsgParser CQarMsgReader ${records})
        list(APPEND required "vtable for ${cls}" "typeinfo for ${cls}")
        if(cls MATCHES "^tag")
            list(APPEND required "${cls}::~${cls}()")
        endif()
    endforeach()
elseif(WHICH STREQUAL "zkdg61")
    set(ours "^(Zkdg[A-Za-z]+\\(|CZkDiagnostic::)")
    set(required "CZkDiagnostic::IsDumping(unsigned int) const" "ZkdgGetDiagnostics(int)"
                 "ZkdgTrace(char const*, ...)" "ZkdgSetDumping(unsigned int, bool)"
                 "ZkdgDumpFormatString(CZkDiagnostic*, char const*, int, char const*, ...)")
    set(patterns "^ZkdgSetTraceSink\\(std::function<" "^ZkdgSetDumpSink\\(std::function<")
elseif(WHICH STREQUAL "qarmsg61c")
    # C names, the same on ELF and in both DLLs: each function that the
    # header declares, and on ELF the version node, each function in it;
    # nothing of the C++ inside
    if(NOT ABI MATCHES "^[0-9]+$")
        message(FATAL_ERROR "ABI must be the C interface's ABI version")
    endif()
    include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/QarMsgCFunctions.cmake")
    qarmsg61c_functions(required "${HEADER}")
    set(ours "^(qarmsg_[a-z_]+|QARMSG61C_${ABI})$")
    if(NM)
        list(APPEND required "QARMSG61C_${ABI}")
        set(node "QARMSG61C_${ABI}")
    endif()
    set(patterns "")
    set(only_ours TRUE)
else()
    message(FATAL_ERROR "WHICH must be qarmsg61, zkdg61 or qarmsg61c")
endif()

# names of our internals that must never reach the table, whatever their form
set(internal "anonymous namespace|kinds::|tagsearch::|closingtags::|startsWith|scanTag|findSection|writeText|writeTargets|writeLong|openMessage|recordAs|stateRecord|broadcastRecord|Formatted|SinkSlot|SinkRef|g_trace|g_dump|g_diag|DIAG_DUMP_ID")
# what the compiler and its runtimes may add: weak std:: instantiations
# (demangled with their return type first), the linker's section markers,
# sanitizer hooks, and under UBSan the type information of function types
set(std "(std|__gnu_cxx|__cxxabiv1)::")
set(foreign_weak "^(${meta}|${std}[^(]* |[^(<:]+ )?${std}")
if(SANITIZED)
    string(APPEND foreign_weak "|^typeinfo (name )?for [^(]*\\(.*\\)$")
endif()
if(only_ours)
    set(foreign_weak "^$")
endif()
set(foreign_any "^(_init|_fini|_edata|_end|__bss_start|__(asan|odr_asan|ubsan|sancov|tsan)[A-Za-z0-9_.]*)$")

if(OBJDUMP)
    # "\t[   3] _Z9ZkdgTracePKcz" under "[Ordinal/Name Pointer] Table", until a blank line
    execute_process(COMMAND "${OBJDUMP}" -p "${LIB}" OUTPUT_VARIABLE out RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${OBJDUMP} failed on ${LIB}")
    endif()
    # brackets and semicolons would bend CMake's list splitting
    string(REPLACE "[" "<" out "${out}")
    string(REPLACE "]" ">" out "${out}")
    string(REPLACE ";" "," out "${out}")
    string(REPLACE "\n" ";" lines "${out}")
    set(mangled "")
    set(inside FALSE)
    foreach(line IN LISTS lines)
        if(line MATCHES "^<Ordinal/Name Pointer> Table")
            set(inside TRUE)
        elseif(inside AND line MATCHES "^[ \t]*<[ 0-9]+> (.+)$")
            list(APPEND mangled "${CMAKE_MATCH_1}")
        elseif(inside)
            break()
        endif()
    endforeach()
    if(NOT mangled)
        message(FATAL_ERROR "no export table in ${LIB}")
    endif()
    # export names carry no leading underscore, not even on 32-bit x86
    execute_process(COMMAND "${CXXFILT}" --no-strip-underscore ${mangled} OUTPUT_VARIABLE out
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${CXXFILT} failed")
    endif()
    # in the form nm gives, every name a defined one
    string(STRIP "${out}" out)
    string(REPLACE "\n" "\nT " out "T ${out}")
    set(foreign_weak "^$")
    set(foreign_any "^$")
else()
    execute_process(COMMAND "${NM}" -DC --defined-only "${LIB}" OUTPUT_VARIABLE out
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${NM} failed on ${LIB}")
    endif()
endif()
string(REPLACE ";" "\\;" out "${out}")
string(REPLACE "\n" ";" lines "${out}")

set(names "")
set(errors "")
foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) (.+)$")
        continue()
    endif()
    set(kind "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    # a versioned name, without its version: qarmsg_build@@QARMSG61C_1
    if(node AND name MATCHES "^qarmsg_" AND NOT name MATCHES "@@${node}$")
        string(APPEND errors "  not in ${node}: ${name}\n")
    endif()
    string(REGEX REPLACE "@@?[A-Za-z0-9_.]+$" "" name "${name}")
    list(APPEND names "${name}")
    if(name MATCHES "${internal}")
        string(APPEND errors "  internal: ${name}\n")
    elseif(name MATCHES "${ours}" OR name MATCHES "${foreign_any}")
    elseif(name MATCHES "${foreign_weak}" AND kind MATCHES "^[VWuvw]$")
    else()
        string(APPEND errors "  not ours to export: ${kind} ${name}\n")
    endif()
endforeach()

foreach(want IN LISTS required)
    if(NOT want IN_LIST names)
        string(APPEND errors "  missing: ${want}\n")
    endif()
endforeach()
foreach(want IN LISTS patterns)
    set(found FALSE)
    foreach(name IN LISTS names)
        if(name MATCHES "${want}")
            set(found TRUE)
            break()
        endif()
    endforeach()
    if(NOT found)
        string(APPEND errors "  missing: ${want}\n")
    endif()
endforeach()

if(errors)
    message(FATAL_ERROR "${LIB}:\n${errors}")
endif()
list(LENGTH names count)
message(STATUS "${LIB}: ${count} exported symbols, all expected")
