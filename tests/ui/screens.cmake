# The tests that run on three screens: the test itself on a 1366 x 768 one at
# 100 %, and two more on a 1920 x 1080 one at 150 % and at 200 % (<test>_1920x1080_150
# and _200), the interface scale given the way start-up gives it
# (QT_SCALE_FACTOR). Each keeps its screenshots under its own name.
set(_screens_env ${QVRL_TEST_ENV})
list(FILTER _screens_env EXCLUDE REGEX "^QT_QPA_PLATFORM=")
qvrl_offscreen_screen(_small 1366 768)
qvrl_offscreen_screen(_full_hd 1920 1080)
# qvrl_on_three_screens(TEST [SUFFIX FUNCTION ENV]): with a suffix, the three
# runs are new tests named <test><suffix> (…_1920x1080_<percent><suffix>) that
# run only that function of the test program, with ENV added.
function(qvrl_on_three_screens test)
  # ARGVn past the last argument given is not defined: read only what was passed.
  set(_suffix "")
  set(_function "")
  set(_extra "")
  if(ARGC GREATER 1)
    set(_suffix "${ARGV1}")
  endif()
  if(ARGC GREATER 2)
    set(_function "${ARGV2}")
  endif()
  if(ARGC GREATER 3)
    set(_extra "${ARGV3}")
  endif()
  if(_suffix)
    add_test(NAME ${test}${_suffix} COMMAND tst_${test} ${_function})
    set_tests_properties(${test}${_suffix} PROPERTIES
      ENVIRONMENT "${_screens_env};QT_QPA_PLATFORM=${_small};${_extra};QVRL_TEST_NAME=${test}${_suffix}"
      TIMEOUT 300 SKIP_REGULAR_EXPRESSION "${QVRL_QT_SKIPPED}")
  else()
    set_tests_properties(${test} PROPERTIES ENVIRONMENT "${_screens_env};QT_QPA_PLATFORM=${_small}")
  endif()
  foreach(_scale "150;1.50" "200;2.00")
    list(GET _scale 0 _percent)
    list(GET _scale 1 _factor)
    set(_name ${test}_1920x1080_${_percent}${_suffix})
    set(_env "${_screens_env};QT_QPA_PLATFORM=${_full_hd};QT_SCALE_FACTOR=${_factor}")
    if(_suffix)
      add_test(NAME ${_name} COMMAND tst_${test} ${_function})
      set(_env "${_env};${_extra}")
    else()
      add_test(NAME ${_name} COMMAND tst_${test})
    endif()
    set_tests_properties(${_name} PROPERTIES
      ENVIRONMENT "${_env};QVRL_TEST_NAME=${_name}" TIMEOUT 300 SKIP_REGULAR_EXPRESSION "${QVRL_QT_SKIPPED}")
  endforeach()
endfunction()

# The walk of every page.
qvrl_on_three_screens(ui_screens)
# The pages' walk again over the longest texts the formats allow, as tests of
# their own beside the others rather than after them.
qvrl_on_three_screens(ui_screens _longest everyPage QVRL_SCREENS_TEXTS=longest)
# The longest texts the formats allow, in boxes and tooltips.
qvrl_on_three_screens(ui_longtexts)

# qvrl_on_screen(TEST WIDTH HEIGHT PERCENT FUNCTION): that function of the test
# program once more, on a screen of that size at that interface scale, as the
# test <test>_<width>x<height>_<percent>_<function>.
function(qvrl_on_screen test width height percent function)
  qvrl_offscreen_screen(_screen ${width} ${height})
  math(EXPR _whole "${percent} / 100")
  math(EXPR _cents "${percent} % 100")
  if(_cents LESS 10)
    set(_cents "0${_cents}")
  endif()
  set(_name ${test}_${width}x${height}_${percent}_${function})
  add_test(NAME ${_name} COMMAND tst_${test} ${function})
  set_tests_properties(${_name} PROPERTIES
    ENVIRONMENT "${_screens_env};QT_QPA_PLATFORM=${_screen};QT_SCALE_FACTOR=${_whole}.${_cents};QVRL_TEST_NAME=${_name}"
    TIMEOUT 300 SKIP_REGULAR_EXPRESSION "${QVRL_QT_SKIPPED}")
endfunction()

# The library's entries of mixed lengths at 175 %, where they were found cut.
qvrl_on_screen(ui_librarypage 1920 1080 175 rowsOfMixedLengthsAreWhole)
# The home page's detail at start-up and on coming back, also at 125 %.
qvrl_on_screen(ui_screens 1366 768 125 theChosenGameShowsWithItsMainButton)
