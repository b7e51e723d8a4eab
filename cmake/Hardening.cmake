# Debian's hardening flags (dpkg-buildflags with hardening=+all: stack
# protector, fortify, format checks, relro, immediate binding) on every
# program and library, as a Debian package build sets them. The optimisation
# and debug levels stay the build type's. Sanitizer and fuzz builds go
# without: fortify's checked functions hide accesses from ASan.
include(CheckPIESupported)
check_pie_supported()

find_program(DPKG_BUILDFLAGS dpkg-buildflags)
set(hardening_default OFF)
if(DPKG_BUILDFLAGS AND NOT RIDODARA_SANITIZE AND NOT RIDODARA_FUZZ)
  set(hardening_default ON)
endif()
option(RIDODARA_HARDENING "Build with the hardening flags of dpkg-buildflags" ${hardening_default})

function(rid_buildflags variable out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                          ${DPKG_BUILDFLAGS} --get ${variable}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-g|^-O|^-ffile-prefix-map=")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

if(RIDODARA_HARDENING)
  if(NOT DPKG_BUILDFLAGS)
    message(FATAL_ERROR "RIDODARA_HARDENING needs dpkg-buildflags (package dpkg-dev)")
  endif()
  rid_buildflags(CPPFLAGS cppflags)
  rid_buildflags(CFLAGS cflags)
  rid_buildflags(CXXFLAGS cxxflags)
  rid_buildflags(LDFLAGS ldflags)
  foreach(flag IN LISTS cppflags)
    # glibc's fortify needs optimisation and warns without it.
    if(flag MATCHES "^-D_FORTIFY_SOURCE")
      add_compile_options("$<$<NOT:$<CONFIG:Debug>>:${flag}>")
    else()
      add_compile_options(${flag})
    endif()
  endforeach()
  foreach(flag IN LISTS cflags)
    add_compile_options("$<$<COMPILE_LANGUAGE:C>:${flag}>")
  endforeach()
  foreach(flag IN LISTS cxxflags)
    add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:${flag}>")
  endforeach()
  add_link_options(${ldflags})
  message(STATUS "Hardening flags: ${cppflags} ${cxxflags} ${ldflags}")
endif()
