# Run by cpack after it has made the packages (CPACK_POST_BUILD_SCRIPTS).
# Takes out of each .deb the postinst and postrm scripts that hold nothing
# but the ldconfig call the DEB generator writes, and builds it again with
# dpkg-deb. A script that does anything else is kept, with a warning (an
# error here would not stop cpack), and lintian then names the call.
foreach(_deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT _deb MATCHES "\\.deb$")
    continue()
  endif()
  set(_tree "${_deb}.tree")
  file(REMOVE_RECURSE "${_tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${_deb}" "${_tree}" COMMAND_ERROR_IS_FATAL ANY)
  set(_dropped)
  foreach(_script postinst postrm)
    set(_file "${_tree}/DEBIAN/${_script}")
    if(NOT EXISTS "${_file}")
      continue()
    endif()
    file(READ "${_file}" _text)
    if(NOT _text MATCHES
       "^#!/bin/sh\n+set -e\n+if \\[ \"\\$1\" = \"[a-z]+\" \\]; then\n+\tldconfig\n+fi\n*$")
      message(WARNING "${_script} of ${_deb} does more than call ldconfig: it is kept")
      continue()
    endif()
    file(REMOVE "${_file}")
    list(APPEND _dropped ${_script})
  endforeach()
  if(_dropped)
    execute_process(COMMAND dpkg-deb --root-owner-group --build "${_tree}" "${_deb}"
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    list(JOIN _dropped " and " _names)
    message(STATUS "${_deb}: without ${_names}, which only called ldconfig")
  endif()
  file(REMOVE_RECURSE "${_tree}")
endforeach()
