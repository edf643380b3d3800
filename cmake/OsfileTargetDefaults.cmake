# OsfileTargetDefaults.cmake - compile settings every osfile target shares:
# C++17, warnings, the sanitizers chosen with OSFILE_SANITIZE, and with
# OSFILE_DPKG_BUILDFLAGS the flags a Debian package is built with.

# dpkg-buildflags' hardening flags (hardening=+all: fortified functions,
# stack protector, full RELRO with immediate binding, PIE), read once, so
# that a package build needs no flags from its environment.
option(OSFILE_DPKG_BUILDFLAGS "Build with the flags dpkg-buildflags gives (hardening=+all)" OFF)
set(_osfile_deb_compile "")
set(_osfile_deb_link "")
if(OSFILE_DPKG_BUILDFLAGS)
  find_program(OSFILE_DPKG_BUILDFLAGS_PROGRAM dpkg-buildflags REQUIRED)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND "${CMAKE_COMMAND}" -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              "${OSFILE_DPKG_BUILDFLAGS_PROGRAM}" --get ${kind}
      OUTPUT_VARIABLE _flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(_flags UNIX_COMMAND "${_flags}")
    if(kind STREQUAL "LDFLAGS")
      list(APPEND _osfile_deb_link ${_flags})
    else()
      list(APPEND _osfile_deb_compile ${_flags})
    endif()
  endforeach()
endif()

function(osfile_target_defaults target)
  target_compile_features(${target} PRIVATE cxx_std_17)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
  target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${OSFILE_WERROR}>:-Werror>)
  if(OSFILE_DPKG_BUILDFLAGS)
    target_compile_options(${target} PRIVATE ${_osfile_deb_compile})
    target_link_options(${target} PRIVATE ${_osfile_deb_link})
  endif()
  if(OSFILE_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=${OSFILE_SANITIZE} -fno-omit-frame-pointer
                                             -fno-sanitize-recover=all)
    target_link_options(${target} PRIVATE -fsanitize=${OSFILE_SANITIZE})
  endif()
  if(OSFILE_BUILD_FUZZ)
    # Coverage for libFuzzer in every target, the libraries included.
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()
