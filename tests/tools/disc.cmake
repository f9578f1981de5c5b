# The stand-ins' disc reader is tested as the runner links it: the C library of
# the stand-ins, built without the sanitizers.
if(TARGET tst_tools_disc AND TARGET ps2_standin_common)
  target_link_libraries(tst_tools_disc PRIVATE ps2_standin_common)
endif()
