# OsfileSharedLibrary.cmake - sets up each shared library of the project the
# same way: the osfile:: alias, the public headers for building and for the
# installed tree, VERSION and SOVERSION from the project version, the
# export name, and the shared compile settings.
function(osfile_add_shared_library target)
  add_library(${target} SHARED ${ARGN})
  add_library(osfile::${target} ALIAS ${target})
  osfile_target_defaults(${target})
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/inc>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/osfile>)
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    EXPORT_NAME ${target})
endfunction()
