# The extraction test kills a process of its own that extracts a disc, at
# random moments, and checks what the next run makes of the remains.
add_executable(extract_child_helper "${CMAKE_CURRENT_LIST_DIR}/helpers/extract_child.cpp")
target_link_libraries(extract_child_helper PRIVATE qvrl_testsupport)
add_dependencies(tst_pipeline_extractstep extract_child_helper)
target_compile_definitions(tst_pipeline_extractstep PRIVATE
  QVRL_EXTRACT_CHILD_HELPER="$<TARGET_FILE:extract_child_helper>")
