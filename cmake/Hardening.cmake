# Hardening as Debian builds its packages (dpkg-buildflags with hardening=+all): stack protector,
# stack-clash and control-flow protection, FORTIFY, full RELRO with immediate binding, PIE. The
# sanitizer builds switch it off: their run-times bring their own checks and dislike FORTIFY.
option(QUILLORE_HARDENING "Build with the distribution's hardening flags" ON)
if(NOT QUILLORE_HARDENING)
  return()
endif()

include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong -fstack-clash-protection -fcf-protection
                    -Wformat -Werror=format-security)
# FORTIFY only works on optimised code; glibc warns on every file of an -O0 build.
string(TOUPPER "${CMAKE_BUILD_TYPE}" _ql_build_type)
if(NOT _ql_build_type STREQUAL "DEBUG" AND NOT _ql_build_type STREQUAL "")
  add_compile_options(-D_FORTIFY_SOURCE=2)
endif()
add_link_options(-Wl,-z,relro -Wl,-z,now)
