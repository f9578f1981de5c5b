# The codecs' tests once more with every portable path forced: on this
# processor the portable code would never run otherwise.
foreach(_name disc_ps2_sha256 mods_runtime_inflate mods_runtime_zipreader mods_runtime_pngcodec)
  add_test(NAME ${_name}_portable COMMAND tst_${_name})
  set_tests_properties(${_name}_portable PROPERTIES ENVIRONMENT "${QVRL_TEST_ENV};${QVRL_PORTABLE_ENV}" TIMEOUT 300
                                                    SKIP_REGULAR_EXPRESSION "${QVRL_QT_SKIPPED}")
endforeach()
