# What the installs and the Debian packages hold, and how CPack makes them.
#
#   cmake --install build [--prefix P]      everything below, into P (/usr/local)
#   cpack --config build/CPackConfig.cmake  the Debian package zentorix_VERSION-1_ARCH.deb
#                                           (run in build/, or with -B DIR)
#
# Component "programs", the package zentorix: the three programs, their
# manual pages, the README and the copyright (the licence, in Debian's
# format) in share/doc/zentorix.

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

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zentorix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${ZENTORIX_COPYRIGHT_HOLDER}")
set(CPACK_PACKAGE_CONTACT "${ZENTORIX_COPYRIGHT_HOLDER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs)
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

# Debian keeps manual pages compressed.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/compress_manual_pages.cmake)

if(PROJECT_IS_TOP_LEVEL)
  include(CPack)
endif()
