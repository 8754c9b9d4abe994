# How the subsystems see each other's headers.
#
# No target has the source root on its include path. Every header is included
# by its path from the source root ("isam/isam.h", "tools/isamcheck/key_text.h"),
# and that path resolves only through a directory made for the purpose under
# build/include/:
#
#   build/include/NAME/PREFIX/H       one link per header of NAME's interface
#   build/include/NAME_internal/PREFIX -> the whole source directory of NAME
#
# The target NAME has its interface directory on its PUBLIC include path and
# the internal one on its PRIVATE path, so a user of NAME can include only the
# interface. A test, benchmark or fuzz target that needs the internals links
# NAME_internal, and so says so in its build file.

set(ZENTORIX_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/include)

# zentorix_include_root(VAR ROOT PREFIX DIR): makes ROOT/PREFIX a link to DIR
# and sets VAR to ROOT, the directory to put on an include path.
function(zentorix_include_root var root prefix dir)
  get_filename_component(parent ${root}/${prefix} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${dir} ${root}/${prefix} SYMBOLIC)
  set(${var} ${root} PARENT_SCOPE)
endfunction()

# zentorix_library(NAME
#                  DIR dir                  every .cpp in it but main.cpp
#                  PREFIX prefix            how its headers are included ("isam")
#                  INTERFACE h... | ALL     the headers its users may include
#                  DEPS target...           what its interface needs (linked PUBLIC)
#                  PRIVATE_DEPS target...)  what only its internals call
# Makes the library NAME and the interface library NAME_internal, which adds
# the rest of DIR's headers and the private dependencies.
function(zentorix_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DIR;PREFIX" "INTERFACE;DEPS;PRIVATE_DEPS")
  set(public ${ZENTORIX_INCLUDE_ROOT}/${name})
  set(internal ${ZENTORIX_INCLUDE_ROOT}/${name}_internal)
  # The directories hold links only; removing them leaves the sources alone.
  file(REMOVE_RECURSE ${public} ${internal})
  if(arg_INTERFACE STREQUAL "ALL")
    zentorix_include_root(public ${public} ${arg_PREFIX} ${arg_DIR})
  else()
    file(MAKE_DIRECTORY ${public}/${arg_PREFIX})
    foreach(header ${arg_INTERFACE})
      if(NOT EXISTS ${arg_DIR}/${header})
        message(FATAL_ERROR "${name}: interface header ${header} is not in ${arg_DIR}")
      endif()
      file(CREATE_LINK ${arg_DIR}/${header} ${public}/${arg_PREFIX}/${header} SYMBOLIC)
    endforeach()
  endif()
  zentorix_include_root(internal ${internal} ${arg_PREFIX} ${arg_DIR})

  file(GLOB sources CONFIGURE_DEPENDS ${arg_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX ".*/main\\.cpp$")
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${public} PRIVATE ${internal})
  target_link_libraries(${name} PUBLIC ${arg_DEPS} PRIVATE ${arg_PRIVATE_DEPS})
  add_library(${name}_internal INTERFACE)
  target_include_directories(${name}_internal INTERFACE ${internal})
  target_link_libraries(${name}_internal INTERFACE ${name} ${arg_PRIVATE_DEPS})
endfunction()

# zentorix_tests(NAME DIR DEPS...): one GoogleTest program of every .cpp in DIR.
function(zentorix_tests name dir)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARGN} test_support GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "ZENTORIX_BIN=${CMAKE_BINARY_DIR}/bin;ZENTORIX_SOURCE=${CMAKE_SOURCE_DIR}")
endfunction()
