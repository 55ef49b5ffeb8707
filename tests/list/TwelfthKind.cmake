# Copies the sources, adds one line to the copy's list of kinds, builds the
# copy's C interface and tool (Release, nothing else) under a host of its
# own, and shows that each interface knows the new kind, ping (203, a Notify
# record): the C interface (twelfth/ping.c), the tool (build and read),
# when PYTHON is given, the Python package (the record class of the module
# built from the copy, and the stub stubgen.py writes), and, when mono is
# here, the .NET binding (its PingMessage, built and read back through the
# copy's QarMsg61.dll). Expects SOURCE_DIR, WORK_DIR, GENERATOR,
# MAKE_PROGRAM, C_COMPILER, CXX_COMPILER and PYTHON.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/../support/RunStep.cmake")

set(line [[QARMSG_KIND(PING, 203, "ping", "Ping", tagNOTIFYMSG, QARMSG_TEXT(DATA, strData, NDAT))]])
set(text "<msg><ping><ndat>hi</ndat></ping></msg>")

set(copy "${WORK_DIR}/source")
set(build "${WORK_DIR}/build")
file(REMOVE_RECURSE "${WORK_DIR}")
# what a build of the libraries, the tool and the package reads
foreach(part IN ITEMS CMakeLists.txt LICENSE README.md CHANGELOG.md cmake include src zkdg61 c tools)
    file(COPY "${SOURCE_DIR}/${part}" DESTINATION "${copy}")
endforeach()
file(COPY "${SOURCE_DIR}/bindings/python/src" "${SOURCE_DIR}/bindings/python/qarmsg61"
          "${SOURCE_DIR}/bindings/python/stubgen.py"
     DESTINATION "${copy}/bindings/python" PATTERN "__pycache__" EXCLUDE)
file(COPY "${SOURCE_DIR}/bindings/dotnet" DESTINATION "${copy}/bindings")

# the one edit: the kind's line, after the last kind's
set(def "${copy}/include/QarMsgKinds.def")
file(READ "${def}" list)
string(REGEX MATCH "\nQARMSG_KIND\\(SETREPOS,[^\n]*\n" last "${list}")
if(NOT last)
    message(FATAL_ERROR "no line of SETREPOS in ${def} to add the kind after")
endif()
string(REPLACE "${last}" "${last}${line}\n" list "${list}")
file(WRITE "${def}" "${list}")

run(configure "${CMAKE_COMMAND}" -S "${CMAKE_CURRENT_LIST_DIR}/twelfth" -B "${build}"
    -G "${GENERATOR}" "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}" "-DCMAKE_C_COMPILER=${C_COMPILER}"
    "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "-DQARMSG61_COPY=${copy}" "-DQARMSG61_PYTHON=${PYTHON}")
run(build "${CMAKE_COMMAND}" --build "${build}" --parallel 2)

# the C interface: its constants, its table of kinds, build and read
run("the C interface's ping" "${build}/ping_c")

# the tool: its help lists the kind, and a ping builds and reads back
function(tool what input want)
    execute_process(COMMAND "${build}/qarmsg61/tools/qarmsg/qarmsg" ${ARGN} INPUT_FILE "${input}"
                    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR NOT out MATCHES "${want}")
        message(FATAL_ERROR "the tool's ${what} does not know ping (${rc}):\n${out}${err}")
    endif()
    set(out "${out}" PARENT_SCOPE)
endfunction()
file(WRITE "${WORK_DIR}/record.json" [[{"type":"ping","data":"hi"}]])
tool(help "${WORK_DIR}/record.json" "\n  [^\n]*ping 203[^\n]*: data\n" --help)
tool(build "${WORK_DIR}/record.json" "^${text}$" build)
file(WRITE "${WORK_DIR}/text" "${out}")
tool(read "${WORK_DIR}/text" [[^{"type":203,"kind":"ping","data":"hi"}]] read)

# the Python package: the module's class, and the stub's
if(PYTHON)
    set(ENV{PYTHONPATH} "${build}/python")
    run("the Python package's Ping" "${PYTHON}" -c "
import sys
from pathlib import Path
import qarmsg61 as q
ping = q.Ping(data=b'hi')
assert q.build(ping) == b'${text}', q.build(ping)
assert q.read(q.build(ping)) == ping and q.kind_class('ping') is q.Ping and q.kind_class(203) is q.Ping
sys.path.insert(0, '${copy}/bindings/python')
from stubgen import stub
s = stub(Path('${copy}'))
assert 'class Ping(Record):\\n    code: int = 203\\n    kind: str = \"ping\"' in s, s
")
endif()

# the .NET binding: the copy's assembly, where mono built one
set(assembly "${build}/qarmsg61/bindings/dotnet/QarMsg61.dll")
if(EXISTS "${assembly}")
    find_program(mcs mcs REQUIRED)
    find_program(mono mono REQUIRED)
    file(WRITE "${WORK_DIR}/ping.cs" "
using System.Text;
using QarMsg61;
static class Ping
{
    static int Main()
    {
        var ping = new PingMessage(Encoding.ASCII.GetBytes(\"hi\"));
        byte[] text = QarMsg.Build(ping);
        if (Encoding.ASCII.GetString(text) != \"${text}\") return 1;
        Message back = QarMsg.Read(text);
        return back is PingMessage && back.Equals(ping) && back.Code == 203 && back.Kind == \"ping\" ? 0 : 2;
    }
}
")
    get_filename_component(managed "${assembly}" DIRECTORY)
    run("the .NET binding's build of ping" "${mcs}" -nologo "-r:${assembly}"
        "-out:${managed}/ping.exe" "${WORK_DIR}/ping.cs")
    run("the .NET binding's PingMessage" "${mono}" "${managed}/ping.exe")
endif()

message(STATUS "ping: known to the C interface, the tool, the Python package and, with mono, "
               "the .NET binding")
