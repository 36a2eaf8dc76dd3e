# The settings of builds for players come from one committed file, QUILLORE_RELEASE_SETTINGS (one
# NAME=VALUE a line). They are read at every configure, so a tree configured afresh for a new
# version keeps them. A value given with -D still wins (and says so) until the tree is configured
# afresh; a value that only came from the file follows the file's edits.
set(QUILLORE_RELEASE_SETTINGS "${CMAKE_SOURCE_DIR}/tools/release_settings.conf" CACHE FILEPATH
    "The release settings file of builds that are not test builds")
set(_ql_release_names QUILLORE_DOWNLOAD_BASE_URL QUILLORE_UPDATE_BASE_URL QUILLORE_LINUX64_JAVA_URL
                      QUILLORE_LINUX32_JAVA_URL QUILLORE_UPDATE_PUBKEY)
set(_ql_file "${QUILLORE_RELEASE_SETTINGS}")
if(NOT EXISTS "${_ql_file}")
  message(FATAL_ERROR "the release settings file ${_ql_file} is missing")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_ql_file}")

file(STRINGS "${_ql_file}" _ql_lines)
foreach(_line IN LISTS _ql_lines)
  if(_line MATCHES "^[ \t]*(#|$)")
    continue()
  endif()
  if(NOT _line MATCHES "^([A-Z0-9_]+)=(.*)$" OR NOT CMAKE_MATCH_1 IN_LIST _ql_release_names)
    message(FATAL_ERROR "${_ql_file}: '${_line}' is not one of NAME=VALUE with NAME one of ${_ql_release_names}")
  endif()
  string(STRIP "${CMAKE_MATCH_2}" _ql_value_${CMAKE_MATCH_1})
  set(_ql_given_${CMAKE_MATCH_1} TRUE)
endforeach()

foreach(_name IN LISTS _ql_release_names)
  if(NOT _ql_given_${_name})
    message(FATAL_ERROR "${_ql_file} sets no ${_name}")
  endif()
  set(_value "${_ql_value_${_name}}")
  set(_ql_none_${_name} FALSE)
  if(_name MATCHES "_JAVA_URL$" AND _value STREQUAL "none published")
    set(_ql_none_${_name} TRUE)
    set(_value "")
  endif()
  if(DEFINED CACHE{${_name}} AND NOT "$CACHE{${_name}}" STREQUAL "$CACHE{_QL_RELEASE_FILE_${_name}}")
    message(STATUS "${_name}='$CACHE{${_name}}' (given with -D) instead of ${_ql_file}'s value")
  else()
    set(${_name} "${_value}" CACHE STRING "from ${_ql_file}" FORCE)
  endif()
  set(_QL_RELEASE_FILE_${_name} "${_value}" CACHE INTERNAL "")
endforeach()

# The runtime of the build machine's own platform: a loader without its URL can never install Java
# (a build on the system's Java downloads none).
if(NOT QUILLORE_SYSTEM_JAVA AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64|AMD64)$")
  set(_ql_own_java QUILLORE_LINUX64_JAVA_URL)
elseif(NOT QUILLORE_SYSTEM_JAVA AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$")
  set(_ql_own_java QUILLORE_LINUX32_JAVA_URL)
endif()
if(DEFINED _ql_own_java AND "${${_ql_own_java}}" STREQUAL "")
  if(NOT _ql_none_${_ql_own_java})
    message(FATAL_ERROR "${_ql_own_java} is empty: a loader built so can never install Java. Set the runtime "
                        "archive's URL in ${_ql_file}, or write ${_ql_own_java}=none published there.")
  endif()
  message(WARNING "${_ql_file}: ${_ql_own_java}=none published: this build can never install Java")
endif()
