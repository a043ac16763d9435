# Run by CPack after it has written the Debian package (CPACK_POST_BUILD_SCRIPTS). CPack adds
# maintainer scripts that run ldconfig whenever a library lies under /usr/lib, but nothing here is
# in the library path (the module and the frei0r plug-in live in folders of their own) and the
# package has no other maintainer scripts: they are taken out and the package is rebuilt, through
# a temporary so that no partial package ever has the final name.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${package}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb -R "${package}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  foreach(script postinst postrm)
    if(EXISTS "${tree}/DEBIAN/${script}")
      file(STRINGS "${tree}/DEBIAN/${script}" lines)
      list(FILTER lines EXCLUDE REGEX "^(#!/bin/sh|set -e|if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then|\tldconfig|fi|)$")
      if(lines)
        message(FATAL_ERROR "${script} holds more than ldconfig: ${lines}")
      endif()
      file(REMOVE "${tree}/DEBIAN/${script}")
    endif()
  endforeach()
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip --build "${tree}" "${package}.tmp" OUTPUT_QUIET
                  COMMAND_ERROR_IS_FATAL ANY)
  file(RENAME "${package}.tmp" "${package}")
  file(REMOVE_RECURSE "${tree}")
endforeach()
