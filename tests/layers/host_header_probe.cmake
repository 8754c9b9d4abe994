# A library above the host that includes a host header does not build: a
# library made as the layers are (host_header_probe/) builds with only
# standard headers, and its build fails, naming the file and the header,
# once its header or its source includes a host header. Run by ctest as
#
#   cmake -DSOURCE=root -DWORK=dir -DCOMPILER=c++ -DGENERATOR=gen -P host_header_probe.cmake
foreach(var SOURCE WORK COMPILER GENERATOR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "host_header_probe: ${var} is not given")
  endif()
endforeach()

set(sources ${WORK}/probe)
set(build ${WORK}/build)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${sources})
file(WRITE ${sources}/probe.h "#pragma once\n#include <cstdint>\nint32_t ProbeValue();\n")
file(WRITE ${sources}/probe.cpp
     "#include \"probe/probe.h\"\n\n#include <cstdio>\n\nint32_t ProbeValue() { return 1; }\n")

execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE}/tests/layers/host_header_probe -B ${build}
                        -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${COMPILER}
                        -DZENTORIX_SOURCE=${SOURCE} -DPROBE_DIR=${sources}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the probe library does not configure:\n${out}${err}")
endif()

# build(EXPECTED FILE HEADER): builds the probe; EXPECTED "builds", or
# "fails" with the check naming FILE and HEADER.
function(build expected file header)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${build}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expected STREQUAL "builds" AND NOT status EQUAL 0)
    message(FATAL_ERROR "the probe with standard headers only does not build:\n${out}${err}")
  endif()
  if(expected STREQUAL "fails")
    if(status EQUAL 0)
      message(FATAL_ERROR "the probe builds although ${file} includes <${header}>")
    endif()
    if(NOT "${out}${err}" MATCHES "probe includes host headers"
       OR NOT "${out}${err}" MATCHES "${file}: <${header}>")
      message(FATAL_ERROR "the probe's build fails, but not on <${header}> in ${file}:\n"
                          "${out}${err}")
    endif()
  endif()
endfunction()

build(builds "" "")
file(WRITE ${sources}/probe.h
     "#pragma once\n#include <cstdint>\n#  include <termios.h>\nint32_t ProbeValue();\n")
build(fails probe.h termios.h)
file(WRITE ${sources}/probe.h "#pragma once\n#include <cstdint>\nint32_t ProbeValue();\n")
file(WRITE ${sources}/probe.cpp
     "#include \"probe/probe.h\"\n\n#include <unistd.h>\n\nint32_t ProbeValue() { return getpid() > 0; }\n")
build(fails probe.cpp unistd.h)
file(WRITE ${sources}/probe.cpp
     "#include \"probe/probe.h\"\n\n#include <sys/stat.h>\n\nint32_t ProbeValue() { return 1; }\n")
build(fails probe.cpp sys/stat.h)
