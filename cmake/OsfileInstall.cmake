# OsfileInstall.cmake - install rules: headers under include/osfile, the
# libraries, the CMake package (osfile::osfile), a relocatable osfile.pc,
# and the command with its man page and shell completions. Each rule names
# its component, the Debian package it goes to (OsfilePackage.cmake):
# runtime (libosfile1), dev (libosfile-dev), standin (the suite stand-in's
# runtime) and tool (osfile).
include(CMakePackageConfigHelpers)

set(OSFILE_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/osfile")
set(OSFILE_PC_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
set(OSFILE_ZSH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/zsh/site-functions" CACHE STRING
    "Where the zsh completion goes, below the prefix")
option(OSFILE_COMPRESS_MAN "Install the man page compressed (gzip -9n)" OFF)

install(DIRECTORY "${PROJECT_SOURCE_DIR}/inc/"
        DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/osfile"
        COMPONENT dev
        FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp")

install(TARGETS osfile
        EXPORT osfileTargets
        LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT runtime NAMELINK_COMPONENT dev)
if(OSFILE_SUITE_STANDIN)
  # The stand-in's unversioned link goes with the development files, since
  # osfile.pc and the CMake targets link it.
  install(TARGETS tarq_suite
          EXPORT osfileTargets
          LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT standin NAMELINK_COMPONENT dev)
endif()
install(EXPORT osfileTargets
        NAMESPACE osfile::
        DESTINATION "${OSFILE_CMAKE_DIR}"
        COMPONENT dev)

configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/osfileConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/osfileConfig.cmake"
  INSTALL_DESTINATION "${OSFILE_CMAKE_DIR}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/osfileConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/osfileConfig.cmake"
              "${PROJECT_BINARY_DIR}/osfileConfigVersion.cmake"
        DESTINATION "${OSFILE_CMAKE_DIR}"
        COMPONENT dev)

# osfile.pc finds the prefix from its own place, so any --prefix works;
# installed for /usr (a distribution's package) it names /usr itself, so
# that pkg-config sees the system's library directory as one and drops its
# -L (and a sysroot, PKG_CONFIG_SYSROOT_DIR, applies to a staged tree).
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(OSFILE_PC_PREFIX "/usr")
else()
  cmake_path(RELATIVE_PATH CMAKE_INSTALL_PREFIX
             BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}/${OSFILE_PC_DIR}"
             OUTPUT_VARIABLE _pc_to_prefix)
  string(REGEX REPLACE "/$" "" _pc_to_prefix "${_pc_to_prefix}")
  set(OSFILE_PC_PREFIX "\${pcfiledir}/${_pc_to_prefix}")
endif()
set(OSFILE_PC_LIBS "-losfile")
if(OSFILE_SUITE_STANDIN)
  string(APPEND OSFILE_PC_LIBS " -ltarq_suite")
endif()
configure_file("${CMAKE_CURRENT_LIST_DIR}/osfile.pc.in" "${PROJECT_BINARY_DIR}/osfile.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/osfile.pc" DESTINATION "${OSFILE_PC_DIR}" COMPONENT dev)

if(TARGET osfile_cli)
  install(TARGETS osfile_cli RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT tool)
  # The man page carries the project version.
  configure_file("${PROJECT_SOURCE_DIR}/docs/osfile.1.in" "${PROJECT_BINARY_DIR}/osfile.1" @ONLY)
  set(_man "${PROJECT_BINARY_DIR}/osfile.1")
  if(OSFILE_COMPRESS_MAN)
    # -n: no name or time stamp in the file, so the same page gives the
    # same bytes.
    execute_process(COMMAND gzip -9n -c "${_man}" OUTPUT_FILE "${_man}.gz"
                    COMMAND_ERROR_IS_FATAL ANY)
    set(_man "${_man}.gz")
  endif()
  install(FILES "${_man}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT tool)
  # Shell completion, where each shell looks below the prefix.
  set(_completions "${PROJECT_SOURCE_DIR}/src/tools/completions")
  install(FILES "${_completions}/osfile.bash" RENAME osfile
          DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions" COMPONENT tool)
  install(FILES "${_completions}/_osfile" DESTINATION "${OSFILE_ZSH_COMPLETION_DIR}"
          COMPONENT tool)
  install(FILES "${_completions}/osfile.fish"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d" COMPONENT tool)
endif()

# The Python package, pure Python over the C interface: where the prefix's
# Python looks, chosen as it is installed, for the prefix it is installed
# to (cmake --install --prefix included), and said then. Debian's
# interpreter looks in lib/python3/dist-packages below /usr and in
# lib/python3.X/dist-packages below /usr/local; any other prefix gets
# lib/python3.X/site-packages, the interpreter's own scheme below a
# prefix, which a program then names with PYTHONPATH. OSFILE_PYTHON_DIR,
# when set, is the place below any prefix.
option(OSFILE_INSTALL_PYTHON "Install the Python package" ON)
if(OSFILE_INSTALL_PYTHON)
  # The distribution's interpreter, whose packages (python3-pytest) the
  # tests use, before any other on the path.
  if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
    set(Python3_EXECUTABLE /usr/bin/python3)
  endif()
  find_package(Python3 COMPONENTS Interpreter QUIET)
  set(_osfile_py_ver "3")
  if(Python3_FOUND)
    set(_osfile_py_ver "${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}")
  endif()
  set(OSFILE_PYTHON_DIR "" CACHE STRING
      "Where the Python package is installed, below the prefix (empty: as the prefix asks)")
  if(OSFILE_PYTHON_DIR STREQUAL "")
    message(STATUS "osfile: the Python package goes to lib/python3/dist-packages below /usr, "
                   "lib/python${_osfile_py_ver}/dist-packages below /usr/local, else "
                   "lib/python${_osfile_py_ver}/site-packages (said again as it is installed)")
  else()
    message(STATUS "osfile: the Python package goes to PREFIX/${OSFILE_PYTHON_DIR}")
  endif()
  # (Each quoted in the install script: a source tree's path may hold blanks.)
  set(_osfile_py_files "\"${PROJECT_SOURCE_DIR}/src/python/osfile/__init__.py\"")
  string(APPEND _osfile_py_files " \"${PROJECT_SOURCE_DIR}/src/python/osfile/py.typed\"")
  install(CODE "
    set(_dir \"${OSFILE_PYTHON_DIR}\")
    if(_dir STREQUAL \"\")
      if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
        set(_dir lib/python3/dist-packages)
      elseif(CMAKE_INSTALL_PREFIX STREQUAL \"/usr/local\")
        set(_dir lib/python${_osfile_py_ver}/dist-packages)
      else()
        set(_dir lib/python${_osfile_py_ver}/site-packages)
      endif()
    endif()
    message(STATUS \"osfile: the Python package goes to \${CMAKE_INSTALL_PREFIX}/\${_dir}\")
    file(INSTALL ${_osfile_py_files} DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${_dir}/osfile\")
    # Where the library is, relative to the package, so that the package
    # finds the library installed with it from any prefix (DESTDIR too).
    set(_libdir \"${CMAKE_INSTALL_LIBDIR}\")
    if(IS_ABSOLUTE \"\${_libdir}\" OR IS_ABSOLUTE \"\${_dir}\")
      set(_rel \"${CMAKE_INSTALL_FULL_LIBDIR}\")
    else()
      file(RELATIVE_PATH _rel \"/prefix/\${_dir}/osfile\" \"/prefix/\${_libdir}\")
    endif()
    file(WRITE \"${PROJECT_BINARY_DIR}/python/_libdir\" \"\${_rel}\\n\")
    file(INSTALL \"${PROJECT_BINARY_DIR}/python/_libdir\"
         DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${_dir}/osfile\")
  " COMPONENT python)
endif()
