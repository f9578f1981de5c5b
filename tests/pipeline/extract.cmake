# The extraction test kills a process of its own that extracts a disc, at
# random moments or at a chosen rename, and checks what the next run makes of
# the remains.
add_executable(extract_child_helper "${CMAKE_CURRENT_LIST_DIR}/helpers/extract_child.cpp"
                                    "${CMAKE_CURRENT_LIST_DIR}/helpers/killatrename.c")
target_link_libraries(extract_child_helper PRIVATE qvrl_testsupport ${CMAKE_DL_LIBS})
# Its renames must take the place of the C library's for Qt's as well.
set_target_properties(extract_child_helper PROPERTIES ENABLE_EXPORTS ON)
add_dependencies(tst_pipeline_extractstep extract_child_helper)
target_compile_definitions(tst_pipeline_extractstep PRIVATE
  QVRL_EXTRACT_CHILD_HELPER="$<TARGET_FILE:extract_child_helper>")
