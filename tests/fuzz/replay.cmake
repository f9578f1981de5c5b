# The ordinary (gcc, sanitizer) build of the fuzz targets: each one linked with
# replay.cpp instead of libFuzzer (so every target keeps building with gcc),
# and for each target with kept inputs one test that feeds it every file of
# crashers/<name>/. Also the seed-corpus generator that
# scripts/fuzz.sh runs.

set(_fuzz_dir "${CMAKE_CURRENT_LIST_DIR}")
add_library(qvrl_fuzzreplay STATIC "${_fuzz_dir}/fuzz.cpp" "${_fuzz_dir}/replay.cpp")
target_include_directories(qvrl_fuzzreplay PUBLIC "${_fuzz_dir}")
target_link_libraries(qvrl_fuzzreplay PUBLIC qvrl_testsupport)

file(GLOB _fuzz_sources CONFIGURE_DEPENDS "${_fuzz_dir}/fuzz_*.cpp")
foreach(src IN LISTS _fuzz_sources)
  get_filename_component(_name "${src}" NAME_WE)
  string(REGEX REPLACE "^fuzz_" "" _short "${_name}")
  add_executable(replay_${_short} "${src}")
  target_link_libraries(replay_${_short} PRIVATE qvrl_fuzzreplay)
  file(GLOB _crashers CONFIGURE_DEPENDS "${_fuzz_dir}/crashers/${_short}/*")
  if(_crashers)
    add_test(NAME fuzz_crashers_${_short}
             COMMAND replay_${_short} "${_fuzz_dir}/crashers/${_short}")
    set_tests_properties(fuzz_crashers_${_short} PROPERTIES ENVIRONMENT "${QVRL_TEST_ENV}" TIMEOUT 120)
  endif()
endforeach()

if(EXISTS "${_fuzz_dir}/seeds/seeds.cpp")
  find_package(ZLIB REQUIRED)
  find_package(PNG REQUIRED)
  add_executable(fuzz_seeds "${_fuzz_dir}/seeds/seeds.cpp")
  target_link_libraries(fuzz_seeds PRIVATE qvrl_testsupport ZLIB::ZLIB PNG::PNG)
endif()
