# The end-to-end test kills a process of its own in the middle of a
# decompilation (after a delay, or at a chosen rename), then completes the
# rebuild itself.
add_executable(decompile_child_helper "${CMAKE_CURRENT_LIST_DIR}/helpers/decompile_child.cpp"
                                      "${CMAKE_CURRENT_LIST_DIR}/helpers/killatrename.c")
target_link_libraries(decompile_child_helper PRIVATE qvrl_testsupport ${CMAKE_DL_LIBS})
# Its renames must take the place of the C library's for Qt's as well.
set_target_properties(decompile_child_helper PROPERTIES ENABLE_EXPORTS ON)
add_dependencies(tst_pipeline_endtoend decompile_child_helper)
target_compile_definitions(tst_pipeline_endtoend PRIVATE
  QVRL_DECOMPILE_CHILD_HELPER="$<TARGET_FILE:decompile_child_helper>")
