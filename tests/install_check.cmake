# Installs the build into a fresh prefix and checks what a user gets there:
# the programs, which answer --version with the project's version and
# licence, and the manual pages, which carry it and (when groff is at hand)
# format without a warning; and that the install's manifest names all it
# installed. Run by ctest as
#   cmake -DBUILD_DIR=.. -DPREFIX=.. -DVERSION=.. -DBINDIR=.. -DMANDIR=.. [-DGROFF=..] -P this
foreach(var BUILD_DIR PREFIX VERSION BINDIR MANDIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "install_check: ${var} is not given")
  endif()
endforeach()

# The install writes BUILD_DIR/install_manifest.txt over the one of the
# user's own install, which the README's uninstalling needs: it is put back.
set(manifest ${BUILD_DIR}/install_manifest.txt)
set(saved ${PREFIX}-manifest)
file(REMOVE ${saved})
if(EXISTS ${manifest})
  file(RENAME ${manifest} ${saved})
endif()
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(READ ${manifest} installed)
if(EXISTS ${saved})
  file(RENAME ${saved} ${manifest})
else()
  file(REMOVE ${manifest})
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${out}${err}")
endif()

foreach(program zentorix isamtool zentorix-demo)
  execute_process(COMMAND ${PREFIX}/${BINDIR}/${program} --version
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT out MATCHES "^${program} ${VERSION}\nCopyright .*\nLicense ")
    message(FATAL_ERROR "${program} --version answered ${status}: '${out}' '${err}'")
  endif()
  execute_process(COMMAND ${PREFIX}/${BINDIR}/${program} --help
                  RESULT_VARIABLE status OUTPUT_VARIABLE out)
  if(NOT status EQUAL 0 OR NOT out MATCHES "^[Uu]sage: ${program}")
    message(FATAL_ERROR "${program} --help answered ${status}: '${out}'")
  endif()
endforeach()

foreach(page zentorix isamtool zentorix-demo)
  set(file ${PREFIX}/${MANDIR}/man1/${page}.1)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "no manual page ${file}")
  endif()
  file(READ ${file} text)
  if(NOT text MATCHES "\"zentorix ${VERSION}\"" OR text MATCHES "@[A-Z_]+@")
    message(FATAL_ERROR "${file} does not carry the version ${VERSION}")
  endif()
  if(GROFF)
    execute_process(COMMAND ${GROFF} -man -Tutf8 -ww -z ${file}
                    RESULT_VARIABLE status ERROR_VARIABLE warnings)
    if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
      message(FATAL_ERROR "${file} does not format cleanly:\n${warnings}")
    endif()
  endif()
endforeach()
# The manifest names every file the install made, so removing what it names
# (the README's uninstalling) leaves directories alone.
string(REPLACE "\n" ";" installed "${installed}")
file(REMOVE ${installed})
file(GLOB_RECURSE left ${PREFIX}/*)
if(left)
  message(FATAL_ERROR "install_manifest.txt does not name ${left}")
endif()
file(REMOVE_RECURSE ${PREFIX})
