# zentorix_library(NAME DIR DEPS...): a static library of every .cpp in DIR
# (an interface library while DIR has none), linked to DEPS.
function(zentorix_library name dir)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER sources EXCLUDE REGEX ".*/main\\.cpp$")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# zentorix_tests(NAME DIR DEPS...): one GoogleTest program of every *_test.cpp in DIR.
function(zentorix_tests name dir)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(sources)
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "ZENTORIX_BIN=${CMAKE_BINARY_DIR}/bin;ZENTORIX_SOURCE=${CMAKE_SOURCE_DIR}")
  endif()
endfunction()
