# Run by CPack before it packs (CPACK_PRE_BUILD_SCRIPTS): compresses the
# manual pages of the staged install as Debian keeps them, gzip -9 without
# a name or time stamp, so that the package's bytes follow its sources.
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.[1-9]")
list(FILTER pages INCLUDE REGEX "/share/man/man[1-9]/[^/]+\\.[1-9]$")
foreach(page ${pages})
  execute_process(COMMAND gzip -9nf ${page} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${page} failed: ${status}")
  endif()
endforeach()
