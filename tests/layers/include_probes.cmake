# Which headers a source of each layer can include: a one-line probe source
# per case, compiled (syntax only) with the include path of a source of
# that layer, which the build wrote to LAYERS_DIR/<library>.include. A case
# that must not compile passes only when the compiler names its header as
# not found, so a probe that fails for another reason is no pass. Run by
# ctest as
#
#   cmake -DCOMPILER=c++ -DLAYERS_DIR=dir -P include_probes.cmake
foreach(var COMPILER LAYERS_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "include_probes: ${var} is not given")
  endif()
endforeach()

# library | header | sees (it compiles) or not (it must not)
set(cases
  # The interface sees itself only: nothing of the host or the doubles.
  "platform|platform/platform.h|sees"
  "platform|platform/host/file_table.h|not"
  "platform|platform/host/host_platform.h|not"
  "platform|platform/doubles/memory_console.h|not"
  # The host and the doubles sit on the interface; the doubles not on the host.
  "platform_host|platform/host/terminal_console.h|sees"
  "platform_host|platform/runtime.h|sees"
  "platform_doubles|platform/doubles/fault_platform.h|sees"
  "platform_doubles|platform/host/host_platform.h|not"
  # The expanded-memory support sees the platform's interface.
  "emsheap|platform/platform.h|sees"
  "emsheap|platform/host/expanded_memory.h|not"
  "emsheap|platform/host/interrupt_table.h|not"
  # The engine: the platform's and the EMSHeap's interfaces.
  "isam|emsheap/ems_mapping.h|sees"
  "isam|platform/heap.h|sees"
  "isam|emsheap/ems_driver.h|not"
  "isam|platform/host/file_table.h|not"
  "isam|platform/host/share_registry.h|not"
  "isam|platform/host/ofd_locks.h|not"
  "isam|platform/doubles/fault_platform.h|not"
  # The list builder: the engine's interface, the EMSHeap's and the platform's.
  "listbuilder|isam/isam.h|sees"
  "listbuilder|emsheap/ems_heap.h|sees"
  "listbuilder|platform/console.h|sees"
  "listbuilder|isam/engine_state.h|not"
  "listbuilder|isam/dos_file.h|not"
  "listbuilder|emsheap/ems_driver.h|not"
  "listbuilder|platform/host/host_platform.h|not"
  "listbuilder|platform/host/terminal_console.h|not"
  "listbuilder|platform/host/child_program.h|not"
  "listbuilder|platform/doubles/memory_console.h|not")

set(work ${LAYERS_DIR}/probes)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
set(wrong "")
set(index 0)
foreach(case ${cases})
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 library)
  list(GET case 1 header)
  list(GET case 2 expected)
  file(READ ${LAYERS_DIR}/${library}.include directories)
  set(flags)
  foreach(directory ${directories})
    list(APPEND flags -I${directory})
  endforeach()
  math(EXPR index "${index} + 1")
  set(probe ${work}/probe_${index}.cpp)
  file(WRITE ${probe} "#include \"${header}\"\n")
  execute_process(COMMAND ${COMPILER} -std=c++20 -fsyntax-only ${flags} ${probe}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX MATCH "${header}[^\n]*(No such file|not found)" missing "${err}")
  if(expected STREQUAL "sees" AND NOT status EQUAL 0)
    string(APPEND wrong "\n  ${library} cannot include ${header}:\n${err}")
  elseif(expected STREQUAL "not" AND status EQUAL 0)
    string(APPEND wrong "\n  ${library} can include ${header}")
  elseif(expected STREQUAL "not" AND NOT missing)
    string(APPEND wrong "\n  ${library} including ${header} fails, but not for want of it:\n${err}")
  endif()
endforeach()
if(wrong)
  message(FATAL_ERROR "include_probes:${wrong}")
endif()
list(LENGTH cases count)
message(STATUS "include_probes: ${count} cases as expected")
