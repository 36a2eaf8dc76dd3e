# Build settings. A release build reads no configuration at run time: every value
# below is compiled into AppSettings and into the page's config module.
option(QUILLORE_BUILD_TESTS "Build the unit tests" ON)
option(QUILLORE_TEST_BUILD "Build for the test suite: local servers, test CA, console to stderr, test script hook" OFF)
option(QUILLORE_UPDATER_ENABLED "Compile the self-updater in (off for distribution packages)" ON)
option(QUILLORE_UPDATER_DIALOG "Ask the user with built-in dialogs (off: notification mode)" ON)
# Distribution packages use what the system maintains: its Java (found through PATH, never
# downloaded) and its trust store (the CA bundle file, read at run time, so an update of
# the system's certificates reaches the loader), instead of the private runtime and built-in roots.
option(QUILLORE_SYSTEM_JAVA "Check and start the system's java from PATH; no runtime download" OFF)
set(QUILLORE_SYSTEM_TRUST_STORE "" CACHE FILEPATH "The system's CA bundle file trusted instead of the built-in roots (empty: the built-in roots)")
# The desktop toolkit the window is built with: a folder under src/host/ of its own.
set(QUILLORE_BACKEND "gtk3" CACHE STRING "Desktop toolkit backend: gtk3 (GTK 3, WebKitGTK 4.1) or gtk4 (GTK 4, WebKitGTK 6.0)")
set_property(CACHE QUILLORE_BACKEND PROPERTY STRINGS gtk3 gtk4)
if(NOT QUILLORE_BACKEND MATCHES "^(gtk3|gtk4)$")
  message(FATAL_ERROR "QUILLORE_BACKEND must be gtk3 or gtk4, not '${QUILLORE_BACKEND}'")
endif()

# The version has one source, project(... VERSION ...) in CMakeLists.txt: editing it reconfigures
# every build tree, so no tree keeps building an old version. Only the test suite's second build
# (the "next version" the self-update run installs) may name another one.
if(DEFINED CACHE{QUILLORE_VERSION})
  set(_ql_cached_version "$CACHE{QUILLORE_VERSION}")
  unset(QUILLORE_VERSION CACHE)
  if(NOT _ql_cached_version STREQUAL PROJECT_VERSION AND "${QUILLORE_TEST_VERSION}" STREQUAL "")
    message(FATAL_ERROR "QUILLORE_VERSION is not a setting: the version is project(... VERSION ${PROJECT_VERSION}) "
                        "in CMakeLists.txt. This tree had ${_ql_cached_version}; configure it again.")
  endif()
endif()
set(QUILLORE_VERSION "${PROJECT_VERSION}")
if(DEFINED QUILLORE_TEST_VERSION AND NOT QUILLORE_TEST_VERSION STREQUAL "")
  if(NOT QUILLORE_TEST_BUILD)
    message(FATAL_ERROR "QUILLORE_TEST_VERSION is for test builds only")
  endif()
  set(QUILLORE_VERSION "${QUILLORE_TEST_VERSION}")
endif()

if(QUILLORE_TEST_BUILD)
  set(QUILLORE_DOWNLOAD_BASE_URL "https://localhost:47443" CACHE STRING "Download server base URL")
  set(QUILLORE_UPDATE_BASE_URL "https://localhost:47444" CACHE STRING "Update server base URL")
  set(QUILLORE_LINUX64_JAVA_URL "https://localhost:47443/java/jre18.0.2+10-linux-amd64-full.zip"
      CACHE STRING "Java runtime archive for linux x86_64 (empty: none published)")
  set(QUILLORE_LINUX32_JAVA_URL "" CACHE STRING "Java runtime archive for linux i386 (empty: none published)")
  set(QUILLORE_UPDATE_PUBKEY "" CACHE STRING "Base64 of the minisign public key file (152 characters)")
else()
  include(cmake/ReleaseSettings.cmake)
endif()
set(QUILLORE_EXTRA_CA_FILE "" CACHE FILEPATH "PEM file whose certificates are added to the built-in roots")

foreach(_url QUILLORE_DOWNLOAD_BASE_URL QUILLORE_UPDATE_BASE_URL)
  if(NOT "${${_url}}" MATCHES "^https://[^/]+")
    message(FATAL_ERROR "${_url} must be an https:// URL (downloaded code is trusted only over verified TLS), got '${${_url}}'")
  endif()
  string(REGEX REPLACE "/+$" "" ${_url} "${${_url}}")
endforeach()
foreach(_url QUILLORE_LINUX64_JAVA_URL QUILLORE_LINUX32_JAVA_URL)
  if(NOT "${${_url}}" STREQUAL "" AND NOT "${${_url}}" MATCHES "^https://[^/]+")
    message(FATAL_ERROR "${_url} must be empty or an https:// URL (the runtime it names is run), got '${${_url}}'")
  endif()
endforeach()

if(NOT QUILLORE_SYSTEM_TRUST_STORE STREQUAL "" AND NOT IS_ABSOLUTE "${QUILLORE_SYSTEM_TRUST_STORE}")
  message(FATAL_ERROR "QUILLORE_SYSTEM_TRUST_STORE must be an absolute path, got '${QUILLORE_SYSTEM_TRUST_STORE}'")
endif()

# Test builds get their own CA and update key, made once per build tree.
set(QUILLORE_TEST_DIR "${CMAKE_BINARY_DIR}/test-keys")
if(QUILLORE_TEST_BUILD)
  # A build on the system's trust store gets the test CA the system's way (update-ca-certificates).
  if(QUILLORE_EXTRA_CA_FILE STREQUAL "" AND QUILLORE_SYSTEM_TRUST_STORE STREQUAL "")
    if(NOT EXISTS "${QUILLORE_TEST_DIR}/ca.pem")
      execute_process(COMMAND bash "${CMAKE_SOURCE_DIR}/tools/make_test_ca.sh" "${QUILLORE_TEST_DIR}"
                      RESULT_VARIABLE _rc)
      if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "could not make the test CA")
      endif()
    endif()
    set(QUILLORE_EXTRA_CA_FILE "${QUILLORE_TEST_DIR}/ca.pem" CACHE FILEPATH "" FORCE)
  endif()
  if(QUILLORE_UPDATE_PUBKEY STREQUAL "")
    if(NOT EXISTS "${QUILLORE_TEST_DIR}/update.pub")
      execute_process(COMMAND bash "${CMAKE_SOURCE_DIR}/tools/make_update_key.sh" "${QUILLORE_TEST_DIR}/update"
                      RESULT_VARIABLE _rc)
      if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "could not make the test update key")
      endif()
    endif()
    file(READ "${QUILLORE_TEST_DIR}/update.pub.b64" _pub)
    string(STRIP "${_pub}" _pub)
    set(QUILLORE_UPDATE_PUBKEY "${_pub}" CACHE STRING "" FORCE)
  endif()
endif()
string(LENGTH "${QUILLORE_UPDATE_PUBKEY}" _publen)
if(NOT _publen EQUAL 152)
  message(FATAL_ERROR "QUILLORE_UPDATE_PUBKEY must be 152 characters, got ${_publen}")
endif()

set(QUILLORE_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
if(NOT QUILLORE_SYSTEM_TRUST_STORE STREQUAL "" AND NOT QUILLORE_EXTRA_CA_FILE STREQUAL "")
  message(FATAL_ERROR "QUILLORE_EXTRA_CA_FILE adds to the built-in roots, which a build on the system's trust store "
                      "does not carry: add the CA to the system's store instead")
endif()
