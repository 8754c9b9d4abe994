# Run by CPack before it packs (CPACK_PRE_BUILD_SCRIPTS), on the staged
# install of each package, for what Debian wants of a package and a plain
# install does not need:
#   - the manual pages compressed (gzip -9n: no name or time stamp, so the
#     package's bytes follow its sources);
#   - a changelog.Debian.gz beside each package's copyright, dated by
#     SOURCE_DATE_EPOCH when it is set.
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.[1-9]")
list(FILTER pages INCLUDE REGEX "/share/man/man[1-9]/[^/]+\\.[1-9]$")
file(GLOB_RECURSE copyrights "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/copyright")
list(FILTER copyrights INCLUDE REGEX "/share/doc/[^/]+/copyright$")

string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(changelogs)
foreach(copyright ${copyrights})
  get_filename_component(dir ${copyright} DIRECTORY)
  set(changelog ${dir}/changelog.Debian)
  file(WRITE ${changelog}
       "${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}) "
       "unstable; urgency=medium\n\n"
       "  * Made by the project's own build (CPack) from ${CPACK_PACKAGE_NAME} "
       "${CPACK_PACKAGE_VERSION}.\n\n"
       " -- ${CPACK_PACKAGE_CONTACT}  ${date}\n")
  list(APPEND changelogs ${changelog})
endforeach()

foreach(file ${pages} ${changelogs})
  execute_process(COMMAND gzip -9nf ${file} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${file} failed: ${status}")
  endif()
endforeach()
