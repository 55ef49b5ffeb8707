# Packs the .NET binding's NuGet package, a zip that holds its .nuspec,
# then checks its layout (CheckPackage.cmake). Expects:
#   MANAGED     the folder of the byte[] QarMsg61.dll (net472 and netstandard2.0)
#   SO          libqarmsg61c.so for Linux x64
#   WIN64_DLL WIN32_DLL  qarmsg61c.dll for Windows x64 and x86, unless LINUX_ONLY
#   VERSION SOURCE_DIR OUT (the .nupkg to write)
#   MONO TESTS  optional: the tests run from the unpacked package
cmake_minimum_required(VERSION 3.25)
foreach(var MANAGED SO VERSION SOURCE_DIR OUT)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "Pack.cmake: ${var} is not set")
    endif()
endforeach()
set(here "${SOURCE_DIR}/bindings/dotnet")
set(stage "${OUT}.stage")
file(REMOVE_RECURSE "${stage}")
file(REMOVE "${OUT}")

function(put from to)
    if(NOT EXISTS "${from}")
        message(FATAL_ERROR "Pack.cmake: ${from} is missing")
    endif()
    get_filename_component(dir "${stage}/${to}" DIRECTORY)
    file(MAKE_DIRECTORY "${dir}")
    file(COPY_FILE "${from}" "${stage}/${to}")
endfunction()

put("${MANAGED}/QarMsg61.dll" lib/net472/QarMsg61.dll)
put("${MANAGED}/QarMsg61.dll" lib/netstandard2.0/QarMsg61.dll)
put("${SO}" runtimes/linux-x64/native/libqarmsg61c.so)
if(NOT LINUX_ONLY)
    put("${WIN64_DLL}" runtimes/win-x64/native/qarmsg61c.dll)
    put("${WIN32_DLL}" runtimes/win-x86/native/qarmsg61c.dll)
endif()
put("${here}/package/QarMsg61.targets" build/net472/QarMsg61.targets)
put("${here}/README.md" README.md)

include("${SOURCE_DIR}/cmake/QarMsgVersionInfo.cmake")
set(PROJECT_SOURCE_DIR "${SOURCE_DIR}")
qarmsg61_licence(COPYRIGHT)
configure_file("${here}/package/QarMsg61.manifest.in" "${stage}/QarMsg61.nuspec" @ONLY)
# what an Open Packaging Conventions zip holds beside them, as NuGet writes it
file(WRITE "${stage}/[Content_Types].xml" [=[
<?xml version="1.0" encoding="utf-8"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
  <Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml" />
  <Default Extension="nuspec" ContentType="application/octet" />
  <Default Extension="dll" ContentType="application/octet" />
  <Default Extension="so" ContentType="application/octet" />
  <Default Extension="targets" ContentType="application/octet" />
  <Default Extension="md" ContentType="application/octet" />
</Types>
]=])
file(WRITE "${stage}/_rels/.rels" [=[
<?xml version="1.0" encoding="utf-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
  <Relationship Type="http://schemas.microsoft.com/packaging/2010/07/manifest" Target="/QarMsg61.nuspec" Id="R0" />
</Relationships>
]=])

file(GLOB_RECURSE entries RELATIVE "${stage}" "${stage}/*")
list(SORT entries)
get_filename_component(out_dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${out_dir}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${OUT}" --format=zip -- ${entries}
                WORKING_DIRECTORY "${stage}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Pack.cmake: zipping ${OUT} failed")
endif()
file(REMOVE_RECURSE "${stage}")
message(STATUS "packed ${OUT}")

set(NUPKG "${OUT}")
include("${here}/CheckPackage.cmake")
