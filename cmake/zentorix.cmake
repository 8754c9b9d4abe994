# How the subsystems see each other's headers.
#
# No target has the source root on its include path. Every header is included
# by its path from the source root ("isam/isam.h", "tools/isamcheck/key_text.h"),
# and that path resolves only through a directory made for the purpose under
# build/include/:
#
#   build/include/NAME/PREFIX/H            one link per header of NAME's interface
#   build/include/NAME_internal/PREFIX/H   one link per header of NAME's directory
#
# The target NAME has its interface directory on its PUBLIC include path and
# the internal one on its PRIVATE path, so a user of NAME can include only the
# interface. A test, benchmark or fuzz target that needs the internals links
# NAME_internal, and so says so in its build file. Only the headers directly
# in a library's directory are linked, never those of a folder below it: the
# platform's interface (platform/) does not see its host implementation
# (platform/host/) or its test doubles (platform/doubles/), which are
# libraries of their own.
#
# Only the host implementation includes host headers (<unistd.h>,
# <fcntl.h>, <termios.h>, ...): every other library is built only after
# cmake/host_headers.cmake found none in its directory (HostHeaders below).

set(ZENTORIX_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/include)
set(ZENTORIX_HOST_HEADERS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/host_headers.cmake)

# zentorix_include_root(VAR ROOT PREFIX DIR): makes ROOT/PREFIX a link to DIR
# and sets VAR to ROOT, the directory to put on an include path.
function(zentorix_include_root var root prefix dir)
  get_filename_component(parent ${root}/${prefix} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${dir} ${root}/${prefix} SYMBOLIC)
  set(${var} ${root} PARENT_SCOPE)
endfunction()

# zentorix_header_links(ROOT PREFIX DIR HEADER...): makes ROOT/PREFIX/HEADER
# a link to DIR/HEADER for each header.
function(zentorix_header_links root prefix dir)
  file(MAKE_DIRECTORY ${root}/${prefix})
  foreach(header ${ARGN})
    if(NOT EXISTS ${dir}/${header})
      message(FATAL_ERROR "interface header ${header} is not in ${dir}")
    endif()
    file(CREATE_LINK ${dir}/${header} ${root}/${prefix}/${header} SYMBOLIC)
  endforeach()
endfunction()

# zentorix_no_host_headers(TARGET DIR): TARGET is built only after every
# .h and .cpp directly in DIR was found to include no host header (see
# cmake/host_headers.cmake); the build fails naming the file otherwise.
function(zentorix_no_host_headers target dir)
  file(GLOB files CONFIGURE_DEPENDS ${dir}/*.h ${dir}/*.cpp)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}_host_headers.stamp)
  add_custom_command(OUTPUT ${stamp}
                     COMMAND ${CMAKE_COMMAND} -DDIR=${dir} -DLAYER=${target}
                             -P ${ZENTORIX_HOST_HEADERS_SCRIPT}
                     COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
                     DEPENDS ${files} ${ZENTORIX_HOST_HEADERS_SCRIPT}
                     COMMENT "No host header in ${target}" VERBATIM)
  add_custom_target(${target}_host_headers DEPENDS ${stamp})
  add_dependencies(${target} ${target}_host_headers)
endfunction()

# zentorix_library(NAME
#                  DIR dir                  every .cpp in it but main.cpp
#                  PREFIX prefix            how its headers are included ("isam")
#                  INTERFACE h... | ALL     the headers its users may include
#                  DEPS target...           what its interface needs (linked PUBLIC)
#                  PRIVATE_DEPS target...   what only its internals call
#                  [HOST])                  the host implementation: may include
#                                           host headers
# Makes the library NAME and the interface library NAME_internal, which adds
# the rest of DIR's headers and the private dependencies.
function(zentorix_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "HOST" "DIR;PREFIX" "INTERFACE;DEPS;PRIVATE_DEPS")
  set(public ${ZENTORIX_INCLUDE_ROOT}/${name})
  set(internal ${ZENTORIX_INCLUDE_ROOT}/${name}_internal)
  # The directories hold links only; removing them leaves the sources alone.
  file(REMOVE_RECURSE ${public} ${internal})
  file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${arg_DIR} ${arg_DIR}/*.h)
  if(arg_INTERFACE STREQUAL "ALL")
    set(arg_INTERFACE ${headers})
  endif()
  zentorix_header_links(${public} ${arg_PREFIX} ${arg_DIR} ${arg_INTERFACE})
  zentorix_header_links(${internal} ${arg_PREFIX} ${arg_DIR} ${headers})

  file(GLOB sources CONFIGURE_DEPENDS ${arg_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX ".*/main\\.cpp$")
  add_library(${name} STATIC ${sources})
  # Installed (cmake/packaging.cmake), the interface headers are under
  # include/zentorix/PREFIX and the library is libzentorix_NAME.a.
  target_include_directories(
    ${name} PUBLIC $<BUILD_INTERFACE:${public}>
                   $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/zentorix> PRIVATE ${internal})
  set_target_properties(${name} PROPERTIES OUTPUT_NAME zentorix_${name}
                        ZENTORIX_HEADER_DIR ${arg_DIR} ZENTORIX_HEADER_PREFIX ${arg_PREFIX}
                        ZENTORIX_INTERFACE_HEADERS "${arg_INTERFACE}")
  target_link_libraries(${name} PUBLIC ${arg_DEPS} PRIVATE ${arg_PRIVATE_DEPS})
  add_library(${name}_internal INTERFACE)
  target_include_directories(${name}_internal INTERFACE ${internal})
  target_link_libraries(${name}_internal INTERFACE ${name} ${arg_PRIVATE_DEPS})
  if(NOT arg_HOST)
    zentorix_no_host_headers(${name} ${arg_DIR})
  endif()
endfunction()

# Labels of the tests, to choose them (ctest -L terminal, ctest -LE slow), and
# the time limit each label gives; a test with several labels has the largest.
#   unit      in this process, on files of its own: every test no group names
#   process   starts other processes: stations, child programs, the programs
#   terminal  drives a terminal: tmux or a pseudo-terminal
#   mount     mounts a file system of its own (skipped where it cannot)
#   slow      takes seconds: the engine's model and crash series
#   samba     runs a Samba server of its own and SMB clients (skipped where it cannot)
set(ZENTORIX_TEST_LIMIT_unit 60)
set(ZENTORIX_TEST_LIMIT_process 180)
set(ZENTORIX_TEST_LIMIT_terminal 300)
set(ZENTORIX_TEST_LIMIT_mount 120)
set(ZENTORIX_TEST_LIMIT_slow 300)
set(ZENTORIX_TEST_LIMIT_samba 120)

# zentorix_test_group(NAME INDEX LABELS FILTER): discovers the tests of NAME
# that FILTER names and appends to `script` (in the caller) the setting of
# their labels, time limit and environment.
function(zentorix_test_group name index labels filter)
  string(REPLACE "," ";" labels "${labels}")
  set(limit 0)
  foreach(label ${labels})
    if(NOT DEFINED ZENTORIX_TEST_LIMIT_${label})
      message(FATAL_ERROR "${name}: no such test label: ${label}")
    endif()
    if(ZENTORIX_TEST_LIMIT_${label} GREATER limit)
      set(limit ${ZENTORIX_TEST_LIMIT_${label}})
    endif()
  endforeach()
  set(environment "ZENTORIX_BIN=${CMAKE_BINARY_DIR}/bin;ZENTORIX_SOURCE=${CMAKE_SOURCE_DIR}")
  set(tests ${name}_group_${index})
  gtest_discover_tests(${name} TEST_FILTER "${filter}" DISCOVERY_TIMEOUT 60 TEST_LIST ${tests})
  string(APPEND script "if(${tests})\n"
         "  set_tests_properties(\${${tests}} PROPERTIES LABELS \"${labels}\" TIMEOUT ${limit}\n"
         "                       ENVIRONMENT \"${environment}\")\n"
         "endif()\n")
  set(script "${script}" PARENT_SCOPE)
endfunction()

# zentorix_tests(NAME DIR DEPS... [GROUPS LABELS FILTER [LABELS FILTER]...]):
# one GoogleTest program of every .cpp in DIR, linked to DEPS. Its tests are
# labelled by groups: LABELS is a comma-separated list ("terminal,process"),
# FILTER a gtest filter of the group's tests ("Suite.*:Other.Test", with
# exclusions after "-" only of tests another group names). No test may be in
# two groups. The tests of no group are "unit" tests.
function(zentorix_tests name dir)
  set(deps ${ARGN})
  set(groups)
  list(FIND deps GROUPS at)
  if(NOT at EQUAL -1)
    list(SUBLIST deps ${at} -1 groups)
    list(POP_FRONT groups)
    list(SUBLIST deps 0 ${at} deps)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${deps} test_support GTest::gtest GTest::gtest_main)

  # The properties are set by a script of our own that runs after the
  # discovered tests are defined: list values (several labels, several
  # variables) do not pass through gtest_discover_tests' PROPERTIES.
  set(script "")
  set(claimed)
  set(index 0)
  while(groups)
    list(POP_FRONT groups labels filter)
    string(REGEX REPLACE "-.*$" "" positive "${filter}")
    list(APPEND claimed "${positive}")
    math(EXPR index "${index} + 1")
    zentorix_test_group(${name} ${index} "${labels}" "${filter}")
  endwhile()
  list(JOIN claimed ":" excluded)
  if(excluded)
    zentorix_test_group(${name} 0 unit "*-${excluded}")
  else()
    zentorix_test_group(${name} 0 unit "*")
  endif()
  set(script_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(WRITE ${script_file} "${script}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script_file})
endfunction()

# zentorix_program(TARGET): an installed program. Outside the sanitizer and
# fuzzing builds it carries the C++ run-time library inside it instead of
# loading libstdc++ at every start: the dynamic linker's work on that library
# (thousands of symbol look-ups) was about a millisecond of every run, more
# than the rest of the program's start-up. Only the system's C library is
# loaded, so the programs stay position-independent like any other.
function(zentorix_program target)
  if(NOT ZENTORIX_SANITIZE AND NOT ZENTORIX_FUZZ)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
