# OsfileInstall.cmake - install rules: headers under include/osfile, the
# libraries, the CMake package (osfile::osfile) and a relocatable osfile.pc.
include(CMakePackageConfigHelpers)

set(OSFILE_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/osfile")
set(OSFILE_PC_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

install(DIRECTORY "${PROJECT_SOURCE_DIR}/inc/"
        DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/osfile"
        FILES_MATCHING PATTERN "*.h")

set(_osfile_install_targets osfile)
if(OSFILE_SUITE_STANDIN)
  list(APPEND _osfile_install_targets tarq_suite)
endif()
install(TARGETS ${_osfile_install_targets}
        EXPORT osfileTargets
        LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
        ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
        RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(EXPORT osfileTargets
        NAMESPACE osfile::
        DESTINATION "${OSFILE_CMAKE_DIR}")

configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/osfileConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/osfileConfig.cmake"
  INSTALL_DESTINATION "${OSFILE_CMAKE_DIR}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/osfileConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/osfileConfig.cmake"
              "${PROJECT_BINARY_DIR}/osfileConfigVersion.cmake"
        DESTINATION "${OSFILE_CMAKE_DIR}")

# osfile.pc finds the prefix from its own place, so any --prefix works.
cmake_path(RELATIVE_PATH CMAKE_INSTALL_PREFIX
           BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}/${OSFILE_PC_DIR}"
           OUTPUT_VARIABLE OSFILE_PC_TO_PREFIX)
string(REGEX REPLACE "/$" "" OSFILE_PC_TO_PREFIX "${OSFILE_PC_TO_PREFIX}")
set(OSFILE_PC_LIBS "-losfile")
if(OSFILE_SUITE_STANDIN)
  string(APPEND OSFILE_PC_LIBS " -ltarq_suite")
endif()
configure_file("${CMAKE_CURRENT_LIST_DIR}/osfile.pc.in" "${PROJECT_BINARY_DIR}/osfile.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/osfile.pc" DESTINATION "${OSFILE_PC_DIR}")

if(TARGET osfile_cli)
  install(TARGETS osfile_cli RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  # The man page carries the project version.
  configure_file("${PROJECT_SOURCE_DIR}/docs/osfile.1.in" "${PROJECT_BINARY_DIR}/osfile.1" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/osfile.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
  # Shell completion, where each shell looks below the prefix.
  set(_completions "${PROJECT_SOURCE_DIR}/src/tools/completions")
  install(FILES "${_completions}/osfile.bash" RENAME osfile
          DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")
  install(FILES "${_completions}/_osfile" DESTINATION "${CMAKE_INSTALL_DATADIR}/zsh/site-functions")
  install(FILES "${_completions}/osfile.fish"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d")
endif()
