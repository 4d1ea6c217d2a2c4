# dasel_header_folder(target name dir [PUBLIC|INTERFACE]): gives target, as
# its include folder, a folder of the build tree that holds only name/ with a
# link to each header (*.h) of dir. "name/riff.h" is found as before, and
# nothing else is: "name/../other/x.h" and "other/x.h" lead into a folder
# that holds nothing besides name/. Each target has a folder of its own, so
# that one target's headers do not open the way to another's.
# The links are made again at each configuration that finds a header added
# or removed.
function(dasel_header_folder target name dir)
  set(_scope PUBLIC)
  if(ARGC GREATER 3)
    set(_scope ${ARGV3})
  endif()
  set(_root ${CMAKE_BINARY_DIR}/headers/${target})
  file(GLOB _headers CONFIGURE_DEPENDS ${dir}/*.h)
  file(REMOVE_RECURSE ${_root})
  file(MAKE_DIRECTORY ${_root}/${name})
  foreach(_header IN LISTS _headers)
    get_filename_component(_file ${_header} NAME)
    file(CREATE_LINK ${_header} ${_root}/${name}/${_file} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${_scope} ${_root})
endfunction()

# dasel_qt_header_root(out modules...): a folder of the build tree laid out as
# Qt's include root, with only the named modules' folders (QtCore, QtGui...),
# each a real folder with a link to each of the module's public headers.
# Compiled against it (and the module folders in it), a target finds those
# modules' headers however they are spelled (<QString>, <QtCore/QString>), and
# no other module's: <QtWidgets/QLabel> and <QtCore/../QtWidgets/QLabel> are
# not there. out is set to the folder.
function(dasel_qt_header_root out)
  set(_root ${CMAKE_BINARY_DIR}/headers/qt)
  file(REMOVE_RECURSE ${_root})
  foreach(_module IN LISTS ARGN)
    get_target_property(_dirs Qt6::${_module} INTERFACE_INCLUDE_DIRECTORIES)
    set(_found "")
    foreach(_dir IN LISTS _dirs)
      if(_dir MATCHES "/Qt${_module}$" AND IS_DIRECTORY ${_dir})
        set(_found ${_dir})
      endif()
    endforeach()
    if(NOT _found)
      message(FATAL_ERROR "Qt6::${_module} names no include folder of its own: ${_dirs}")
    endif()
    file(MAKE_DIRECTORY ${_root}/Qt${_module})
    file(GLOB _headers LIST_DIRECTORIES false ${_found}/*)
    foreach(_header IN LISTS _headers)
      get_filename_component(_file ${_header} NAME)
      file(CREATE_LINK ${_header} ${_root}/Qt${_module}/${_file} SYMBOLIC)
    endforeach()
  endforeach()
  set(${out} ${_root} PARENT_SCOPE)
endfunction()

# dasel_header_files(target scope headers...): gives target, as its include
# folder (scope PUBLIC or INTERFACE), a folder of the build tree with a link
# to each of headers (paths relative to the current source folder) and
# nothing else: a library's public headers, found by their plain names,
# without the rest of its folder.
function(dasel_header_files target scope)
  set(_root ${CMAKE_BINARY_DIR}/headers/${target})
  file(REMOVE_RECURSE ${_root})
  file(MAKE_DIRECTORY ${_root})
  foreach(_header IN LISTS ARGN)
    get_filename_component(_file ${_header} NAME)
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${_header} ${_root}/${_file} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${_root})
endfunction()
