# The walk of every page runs on three screens: ui_screens on a 1366 x 768 one
# at 100 %, and two more tests on a 1920 x 1080 one at 150 % and at 200 %, the
# interface scale given the way start-up gives it (QT_SCALE_FACTOR). The walk
# over the longest texts the formats allow runs on the same three screens as
# tests of their own (<name>_longest: the pages' walk alone, its rows chosen by
# QVRL_SCREENS_TEXTS), beside the others rather than after them. Each keeps its
# screenshots under its own name.
set(_screens_env ${QVRL_TEST_ENV})
list(FILTER _screens_env EXCLUDE REGEX "^QT_QPA_PLATFORM=")
qvrl_offscreen_screen(_small 1366 768)
set_tests_properties(ui_screens PROPERTIES ENVIRONMENT "${_screens_env};QT_QPA_PLATFORM=${_small}")
add_test(NAME ui_screens_longest COMMAND tst_ui_screens everyPage)
set_tests_properties(ui_screens_longest PROPERTIES
  ENVIRONMENT "${_screens_env};QT_QPA_PLATFORM=${_small};QVRL_SCREENS_TEXTS=longest;QVRL_TEST_NAME=ui_screens_longest"
  TIMEOUT 300 SKIP_REGULAR_EXPRESSION "${QVRL_QT_SKIPPED}")
qvrl_offscreen_screen(_full_hd 1920 1080)
foreach(_scale "150;1.50" "200;2.00")
  list(GET _scale 0 _percent)
  list(GET _scale 1 _factor)
  set(_name ui_screens_1920x1080_${_percent})
  set(_env "${_screens_env};QT_QPA_PLATFORM=${_full_hd};QT_SCALE_FACTOR=${_factor}")
  add_test(NAME ${_name} COMMAND tst_ui_screens)
  set_tests_properties(${_name} PROPERTIES
    ENVIRONMENT "${_env};QVRL_TEST_NAME=${_name}" TIMEOUT 300 SKIP_REGULAR_EXPRESSION "${QVRL_QT_SKIPPED}")
  add_test(NAME ${_name}_longest COMMAND tst_ui_screens everyPage)
  set_tests_properties(${_name}_longest PROPERTIES
    ENVIRONMENT "${_env};QVRL_SCREENS_TEXTS=longest;QVRL_TEST_NAME=${_name}_longest"
    TIMEOUT 300 SKIP_REGULAR_EXPRESSION "${QVRL_QT_SKIPPED}")
endforeach()
