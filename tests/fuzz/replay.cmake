# The ordinary (gcc, sanitizer) build of the fuzz targets: each one linked with
# replay.cpp instead of libFuzzer (so every target keeps building with gcc),
# and for each target a test that feeds it its corpus, every file of
# crashers/<name>/ and of the seeds that the seed-corpus generator writes (the
# one scripts/fuzz.sh runs), then the same test with every portable path of
# the codecs forced.

set(_fuzz_dir "${CMAKE_CURRENT_LIST_DIR}")
add_library(qvrl_fuzzreplay STATIC "${_fuzz_dir}/fuzz.cpp" "${_fuzz_dir}/replay.cpp")
target_include_directories(qvrl_fuzzreplay PUBLIC "${_fuzz_dir}")
target_link_libraries(qvrl_fuzzreplay PUBLIC qvrl_testsupport)

# The seeds, written anew before the first corpus test runs.
set(_seeds "${CMAKE_BINARY_DIR}/fuzz-seeds")
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
add_executable(fuzz_seeds "${_fuzz_dir}/seeds/seeds.cpp")
target_link_libraries(fuzz_seeds PRIVATE qvrl_testsupport ZLIB::ZLIB PNG::PNG)
add_test(NAME fuzz_seeds_clear COMMAND "${CMAKE_COMMAND}" -E rm -rf "${_seeds}")
add_test(NAME fuzz_seeds COMMAND fuzz_seeds "${_seeds}")
set_tests_properties(fuzz_seeds_clear PROPERTIES FIXTURES_SETUP fuzz_seeds)
set_tests_properties(fuzz_seeds PROPERTIES FIXTURES_SETUP fuzz_seeds DEPENDS fuzz_seeds_clear
                                           ENVIRONMENT "${QVRL_TEST_ENV}" TIMEOUT 120)

file(GLOB _fuzz_sources CONFIGURE_DEPENDS "${_fuzz_dir}/fuzz_*.cpp")
foreach(src IN LISTS _fuzz_sources)
  get_filename_component(_name "${src}" NAME_WE)
  string(REGEX REPLACE "^fuzz_" "" _short "${_name}")
  add_executable(replay_${_short} "${src}")
  target_link_libraries(replay_${_short} PRIVATE qvrl_fuzzreplay)
  add_test(NAME fuzz_corpus_${_short} COMMAND replay_${_short} "${_fuzz_dir}/crashers/${_short}" "${_seeds}/${_short}")
  add_test(NAME fuzz_corpus_${_short}_portable
           COMMAND replay_${_short} "${_fuzz_dir}/crashers/${_short}" "${_seeds}/${_short}")
  set_tests_properties(fuzz_corpus_${_short} PROPERTIES ENVIRONMENT "${QVRL_TEST_ENV}")
  set_tests_properties(fuzz_corpus_${_short}_portable PROPERTIES ENVIRONMENT "${QVRL_TEST_ENV};${QVRL_PORTABLE_ENV}")
  set_tests_properties(fuzz_corpus_${_short} fuzz_corpus_${_short}_portable PROPERTIES
                       TIMEOUT 120 FIXTURES_REQUIRED fuzz_seeds)
endforeach()
