# What the installs and the Debian packages hold, and how CPack makes them.
#
#   cmake --install build [--prefix P]      everything below, into P (/usr/local)
#   cpack --config build/CPackConfig.cmake  the Debian package zentorix_VERSION-1_ARCH.deb
#                                           (run in build/, or with -B DIR)
#
# Component "programs", the package zentorix: the three programs, their
# manual pages, the README and the copyright (the licence, in Debian's
# format) in share/doc/zentorix.
#
# Component "development", the package zentorix-dev: the engine as a
# library for other programs (examples/list_keys is one):
#   include/zentorix/isam/isam.h and the platform's headers it and a main
#                               that sets up the host need
#   lib/libzentorix_*.a         the engine, the EMSHeap, the platform and its
#                               host implementation
#   lib/cmake/zentorix/         find_package(zentorix): the targets
#                               zentorix::isam, zentorix::emsheap,
#                               zentorix::platform, zentorix::platform_host
#   lib/pkgconfig/zentorix-isam.pc   the same for pkg-config
#   share/doc/zentorix-dev/copyright

# The copyright file: LICENSE's paragraphs as Debian's format wants a
# licence text, each line indented by one blank and an empty line as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(REGEX REPLACE "^MIT License\n\nCopyright[^\n]*\n\n" "" licence "${licence}")
string(REGEX REPLACE "\n+$" "" licence "${licence}")
string(REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REPLACE "\n" "\n " licence " ${licence}")
set(ZENTORIX_LICENSE_PARAGRAPHS "${licence}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_BINARY_DIR}/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT programs)
install(FILES ${PROJECT_BINARY_DIR}/copyright
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/zentorix-dev COMPONENT development)

# zentorix_install_libraries(TARGET...): the libraries (made by
# zentorix_library), their interface headers and the exported CMake package.
function(zentorix_install_libraries)
  set(libraries)
  foreach(target ${ARGN})
    get_target_property(dir ${target} ZENTORIX_HEADER_DIR)
    get_target_property(prefix ${target} ZENTORIX_HEADER_PREFIX)
    get_target_property(headers ${target} ZENTORIX_INTERFACE_HEADERS)
    list(TRANSFORM headers PREPEND ${dir}/)
    install(FILES ${headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zentorix/${prefix}
            COMPONENT development)
    # A program built against the headers needs the language they are in.
    target_compile_features(${target} PUBLIC cxx_std_20)
    get_target_property(name ${target} OUTPUT_NAME)
    list(PREPEND libraries -l${name})
  endforeach()
  install(TARGETS ${ARGN} EXPORT zentorixTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          COMPONENT development)
  set(package ${CMAKE_INSTALL_LIBDIR}/cmake/zentorix)
  install(EXPORT zentorixTargets NAMESPACE zentorix:: DESTINATION ${package}
          COMPONENT development)
  include(CMakePackageConfigHelpers)
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/zentorixConfigVersion.cmake
                                   COMPATIBILITY SameMinorVersion)
  file(WRITE ${PROJECT_BINARY_DIR}/zentorixConfig.cmake
       "# find_package(zentorix): the engine's targets zentorix::NAME.\n"
       "include(\"\${CMAKE_CURRENT_LIST_DIR}/zentorixTargets.cmake\")\n")
  install(FILES ${PROJECT_BINARY_DIR}/zentorixConfig.cmake
                ${PROJECT_BINARY_DIR}/zentorixConfigVersion.cmake
          DESTINATION ${package} COMPONENT development)
  # The libraries in the order a linker takes them: users before what they use.
  list(JOIN libraries " " ZENTORIX_PC_LIBS)
  file(RELATIVE_PATH ZENTORIX_PC_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" ZENTORIX_PC_PREFIX "${ZENTORIX_PC_PREFIX}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/zentorix-isam.pc.in
                 ${PROJECT_BINARY_DIR}/zentorix-isam.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/zentorix-isam.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
endfunction()
# Users before what they use, for the pkg-config file's order.
zentorix_install_libraries(platform platform_host emsheap isam)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zentorix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${ZENTORIX_COPYRIGHT_HOLDER}")
# Debian wants a name and an address; .invalid is no address, so a
# distribution's packager gives its own.
set(ZENTORIX_PACKAGE_MAINTAINER "${ZENTORIX_COPYRIGHT_HOLDER} <zentorix@packages.invalid>"
    CACHE STRING "The Maintainer field of the Debian packages")
set(CPACK_PACKAGE_CONTACT "${ZENTORIX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Programs without their symbol tables, as Debian ships them.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
# The libraries the programs load (the C library alone: they carry the C++
# run-time library inside), as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME zentorix)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
# The demo and the usual setting compress with zip; the README's other
# compression programs are a choice.
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_RECOMMENDS zip)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SUGGESTS "7zip | p7zip-full, arj")
set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION
    "file listing builder for the operator of a Vantrel BBS
zentorix reads a Vantrel BBS's own data (the setup record, the file areas
and the file database), writes a paginated plain-text catalogue of every
downloadable file, runs the operator's compression program on it and can
freshen the archive's own record in the database under network locks.
.
The package also holds isamtool, which creates, loads, dumps and checks the
file database's fileblocks, and zentorix-demo, which writes a demo BBS.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME zentorix-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "ISAM engine of zentorix, for other programs
The engine of zentorix's file database: fileblocks of one data file of
fixed-length records, an index file of up to ten B-tree keys and a dialog
file, shared between stations under byte-range locks. Static libraries,
their headers (isam/isam.h), a CMake package (find_package(zentorix)) and a
pkg-config file (zentorix-isam).")

# Debian's compressed manual pages and changelog.Debian.gz.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian_staging.cmake)

if(PROJECT_IS_TOP_LEVEL)
  include(CPack)
endif()
