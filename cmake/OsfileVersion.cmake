# OsfileVersion.cmake - reads the version from inc/osfile_version.h, its one
# source, before project() so that project() can carry it.
function(osfile_read_version header out_var)
  file(READ "${header}" _text)
  set(_parts)
  foreach(_part MAJOR MINOR PATCH)
    if(NOT _text MATCHES "#define OSFILE_VERSION_${_part} ([0-9]+)")
      message(FATAL_ERROR "Cannot read OSFILE_VERSION_${_part} from ${header}")
    endif()
    list(APPEND _parts "${CMAKE_MATCH_1}")
  endforeach()
  list(JOIN _parts "." _version)
  set(${out_var} "${_version}" PARENT_SCOPE)
endfunction()
