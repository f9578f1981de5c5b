# The walk of every page runs on three screens: ui_screens on a 1366 x 768 one
# at 100 %, and two more tests on a 1920 x 1080 one at 150 % and at 200 %, the
# interface scale given the way start-up gives it (QT_SCALE_FACTOR). Each keeps
# its screenshots under its own name.
set(_screens_env ${QVRL_TEST_ENV})
list(FILTER _screens_env EXCLUDE REGEX "^QT_QPA_PLATFORM=")
qvrl_offscreen_screen(_small 1366 768)
set_tests_properties(ui_screens PROPERTIES ENVIRONMENT "${_screens_env};QT_QPA_PLATFORM=${_small}")
qvrl_offscreen_screen(_full_hd 1920 1080)
foreach(_scale "150;1.50" "200;2.00")
  list(GET _scale 0 _percent)
  list(GET _scale 1 _factor)
  set(_name ui_screens_1920x1080_${_percent})
  add_test(NAME ${_name} COMMAND tst_ui_screens)
  set_tests_properties(${_name} PROPERTIES
    ENVIRONMENT "${_screens_env};QT_QPA_PLATFORM=${_full_hd};QT_SCALE_FACTOR=${_factor};QVRL_TEST_NAME=${_name}"
    TIMEOUT 300 SKIP_REGULAR_EXPRESSION "${QVRL_QT_SKIPPED}")
endforeach()
