# OsfilePackage.cmake - Debian packages with CPack, one per install
# component: libosfile1 (runtime), libosfile-dev (dev), the suite
# stand-in's runtime (standin), osfile (tool) and python3-osfile (python). Each carries its
# copyright (machine-readable) and changelog (from NEWS.md) under usr/share/doc; the
# library packages activate the ldconfig trigger. The version comes from
# the project, the architecture from dpkg.
set(OSFILE_DEB_MAINTAINER "osfile developers <osfile@osfile.invalid>")
set(_deb_names runtime libosfile1 dev libosfile-dev standin libosfile-suite-standin1 tool osfile)
if(OSFILE_INSTALL_PYTHON)
  list(APPEND _deb_names python python3-osfile)
endif()
set(_deb_dir "${CMAKE_CURRENT_LIST_DIR}/debian")
include("${CMAKE_CURRENT_LIST_DIR}/OsfileChangelog.cmake")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/NEWS.md")

# The licence text, indented as the copyright format wants it: one blank
# before each line, " ." for an empty one.
file(READ "${PROJECT_SOURCE_DIR}/LICENSE" _license)
string(REGEX REPLACE "\n$" "" _license "${_license}")
string(REPLACE "\n\n" "\n.\n" _license "${_license}")
string(REPLACE "\n" "\n " OSFILE_LICENSE_TEXT " ${_license}")

while(_deb_names)
  list(POP_FRONT _deb_names _component OSFILE_DEB_PACKAGE)
  set(_doc "${PROJECT_BINARY_DIR}/debian/${OSFILE_DEB_PACKAGE}")
  configure_file("${_deb_dir}/copyright.in" "${_doc}/copyright" @ONLY)
  osfile_debian_changelog("${PROJECT_SOURCE_DIR}/NEWS.md" "${OSFILE_DEB_PACKAGE}"
                          "${OSFILE_DEB_MAINTAINER}" "${_doc}/changelog")
  execute_process(COMMAND gzip -9n -c "${_doc}/changelog" OUTPUT_FILE "${_doc}/changelog.gz"
                  COMMAND_ERROR_IS_FATAL ANY)
  install(FILES "${_doc}/copyright" "${_doc}/changelog.gz"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${OSFILE_DEB_PACKAGE}"
          COMPONENT ${_component})
  # The documents a user of the package needs, compressed as policy asks.
  set(_docs README.md SECURITY.md)
  if(_component STREQUAL "dev")
    list(APPEND _docs docs/c_interface.md docs/packaging.md)
  elseif(_component STREQUAL "python")
    set(_docs README.md docs/python.md)
  elseif(_component STREQUAL "standin")
    set(_docs README.md)
  endif()
  foreach(_d IN LISTS _docs)
    get_filename_component(_name "${_d}" NAME)
    execute_process(COMMAND gzip -9n -c "${PROJECT_SOURCE_DIR}/${_d}"
                    OUTPUT_FILE "${_doc}/${_name}.gz" COMMAND_ERROR_IS_FATAL ANY)
    install(FILES "${_doc}/${_name}.gz"
            DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${OSFILE_DEB_PACKAGE}"
            COMPONENT ${_component})
  endforeach()
  string(TOUPPER ${_component} _upper)
  set(CPACK_DEBIAN_${_upper}_PACKAGE_NAME ${OSFILE_DEB_PACKAGE})
endwhile()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME osfile)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the osfile developers")
# Each package's description below begins with its own synopsis; an empty
# summary keeps CPack from putting the project's in front of it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGE_CONTACT "${OSFILE_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${OSFILE_DEB_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev standin tool)
if(OSFILE_INSTALL_PYTHON)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")

set(_v "${PROJECT_VERSION}")
# shlibs for the packages that hold a shared library; the libraries come
# into the cache through the ldconfig trigger, and the maintainer scripts
# given here keep CPack from calling ldconfig in its own.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(_ldconfig "${_deb_dir}/triggers;${_deb_dir}/postinst;${_deb_dir}/postrm")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA "${_ldconfig}")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "file-name services for the suite's programs
libosfile turns file specifications of the form NAME:rest, where the
logical NAME is an environment variable holding one directory or a
blank-separated search list of directories, into real paths: it expands
nested logicals, resolves a name to its first candidate, its first
existing candidate or the first one that opens, and searches wildcard
names across every directory of a search list.

The suite's string and error routines it calls are provided by the
program that loads it.")

set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
    "libosfile1 (= ${_v}), libosfile-suite-standin1 (= ${_v})")
set(CPACK_DEBIAN_DEV_DESCRIPTION "file-name services for the suite's programs - development files
The headers of libosfile (osfile_public.h, osfile_trace.h, ofile.h, the
C interface's osfile.h, the C++ interface's osfile.hpp and the suite
routines' headers), the libosfile.so link, the CMake package
(find_package(osfile), target osfile::osfile) and osfile.pc.

Programs built with them link the suite stand-in too, so its
unversioned link is here as well.")

set(CPACK_DEBIAN_STANDIN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_STANDIN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_STANDIN_PACKAGE_CONTROL_EXTRA "${_ldconfig}")
set(CPACK_DEBIAN_STANDIN_DESCRIPTION "stand-in for the suite routines that libosfile calls
libtarq_suite.so.1 provides the string, error-text, logging and exception
routines that libosfile expects from the program that loads it, so that
the osfile command and programs built outside the suite can run.

It is not the suite: a machine with the real suite installed does not
need it, and the suite's own library takes its place.")

set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOL_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps runs without this project's shlibs files, so it cannot
# name the packages of libosfile.so.1 and libtarq_suite.so.1 itself.
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "libosfile1 (= ${_v}), libosfile-suite-standin1 (= ${_v})")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    "${PROJECT_BINARY_DIR}/src/libs;${PROJECT_BINARY_DIR}/src/suite")
set(CPACK_DEBIAN_TOOL_DESCRIPTION "resolve and search file specifications with logicals
The osfile command asks what a file specification NAME:rest means here
and now: its first candidate, the first that exists, every candidate
with its state, every match of a wildcard search across a logical's
directories, and, with osfile explain, why: each logical, its value, each
directory and the candidate it gave.

With its man page and completion for bash, zsh and fish.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
# A Python program provides none of the suite's routines: the stand-in too.
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3:any, libosfile1 (>= ${_v}), libosfile-suite-standin1 (>= ${_v})")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "file-name services for the suite's programs - Python package
import osfile resolves file specifications of the form NAME:rest, where
the logical NAME is an environment variable holding one directory or a
blank-separated search list of directories, with libosfile itself:
osfile.name, osfile.file, osfile.expand, osfile.open, osfile.search,
osfile.glob, osfile.explain and osfile.logicals.

Pure Python over the library's C interface, with ctypes.")

include(CPack)
