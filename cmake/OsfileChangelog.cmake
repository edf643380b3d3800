# OsfileChangelog.cmake - the Debian changelog of a package, made from
# NEWS.md: each "## X.Y.Z (YYYY-MM-DD)" section an entry, its "- " items
# the entry's "  * " lines, their continuations and its other lines kept
# (indented as the format wants), the date in the format's own form.
function(osfile_debian_changelog news package maintainer out)
  file(READ "${news}" _text)
  # Lines as a list: the list's own separators and brackets kept out.
  string(REPLACE ";" "@osfile_semicolon@" _text "${_text}")
  string(REPLACE "[" "@osfile_open@" _text "${_text}")
  string(REPLACE "]" "@osfile_close@" _text "${_text}")
  string(REPLACE "\n" ";" _lines "${_text}")
  set(_log "")
  set(_entry_end "")
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "^## ([0-9]+\\.[0-9]+\\.[0-9]+) \\(([0-9-]+)\\)$")
      set(_version "${CMAKE_MATCH_1}")
      execute_process(COMMAND date -u -R -d "${CMAKE_MATCH_2}" OUTPUT_VARIABLE _date
                      OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
      string(APPEND _log "${_entry_end}${package} (${_version}) unstable; urgency=medium\n\n")
      set(_entry_end "\n -- ${maintainer}  ${_date}\n\n")
    elseif(_entry_end STREQUAL "" OR _line STREQUAL "")
      # Before the first release, and blank lines: not the changelog's.
    elseif(_line MATCHES "^- (.*)$")
      string(APPEND _log "  * ${CMAKE_MATCH_1}\n")
    elseif(_line MATCHES "^  (.*)$")
      string(APPEND _log "    ${CMAKE_MATCH_1}\n")
    else()
      string(APPEND _log "  ${_line}\n")
    endif()
  endforeach()
  string(APPEND _log "${_entry_end}")
  string(REGEX REPLACE "\n\n$" "\n" _log "${_log}")
  string(REPLACE "@osfile_semicolon@" ";" _log "${_log}")
  string(REPLACE "@osfile_open@" "[" _log "${_log}")
  string(REPLACE "@osfile_close@" "]" _log "${_log}")
  file(WRITE "${out}" "${_log}")
endfunction()
