# Fails when a .h or .cpp directly in DIR includes a host header: a header in
# angle brackets that belongs neither to the C++ nor to the C standard
# library (<unistd.h>, <fcntl.h>, <termios.h>, <sys/stat.h>, ...), the
# sanitizer's interface aside. Only the host implementation, platform/host/,
# includes those. The build runs it before it builds each other library
# (zentorix_no_host_headers in zentorix.cmake), as
#
#   cmake -DDIR=dir -DLAYER=library -P host_headers.cmake
cmake_minimum_required(VERSION 3.22)
foreach(var DIR LAYER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "host_headers: ${var} is not given")
  endif()
endforeach()

set(standard_c assert complex ctype errno fenv float inttypes iso646 limits locale math setjmp
               signal stdalign stdarg stdatomic stdbool stddef stdint stdio stdlib stdnoreturn
               string tgmath threads time uchar wchar wctype)
set(include_line "^[ \t]*#[ \t]*include[ \t]*<([^>]+)\\.h>")

file(GLOB files ${DIR}/*.h ${DIR}/*.cpp)
set(found "")
foreach(file ${files})
  file(STRINGS ${file} lines REGEX "${include_line}")
  foreach(line ${lines})
    string(REGEX MATCH "${include_line}" match "${line}")
    set(header ${CMAKE_MATCH_1})
    if(header IN_LIST standard_c OR header MATCHES "^sanitizer/")
      continue()
    endif()
    string(APPEND found "\n  ${file}: <${header}.h>")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "${LAYER} includes host headers; only platform/host/ may:${found}")
endif()
