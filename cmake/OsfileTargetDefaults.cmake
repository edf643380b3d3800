# OsfileTargetDefaults.cmake - compile settings every osfile target shares:
# C++17, warnings, and the sanitizers chosen with OSFILE_SANITIZE.
function(osfile_target_defaults target)
  target_compile_features(${target} PRIVATE cxx_std_17)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
  target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${OSFILE_WERROR}>:-Werror>)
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
