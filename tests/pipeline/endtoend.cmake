# The end-to-end test kills a process of its own in the middle of a
# decompilation's compile step, then completes the rebuild itself.
add_executable(decompile_child_helper "${CMAKE_CURRENT_LIST_DIR}/helpers/decompile_child.cpp")
target_link_libraries(decompile_child_helper PRIVATE qvrl_testsupport)
add_dependencies(tst_pipeline_endtoend decompile_child_helper)
target_compile_definitions(tst_pipeline_endtoend PRIVATE
  QVRL_DECOMPILE_CHILD_HELPER="$<TARGET_FILE:decompile_child_helper>")
