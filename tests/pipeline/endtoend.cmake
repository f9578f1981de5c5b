# The end-to-end test kills a process of its own in the middle of a
# decompilation (after a delay, or at a chosen rename), then completes the
# rebuild itself.
qvrl_rename_helper(pipeline_endtoend decompile_child_helper "${CMAKE_CURRENT_LIST_DIR}/helpers/decompile_child.cpp"
                   QVRL_DECOMPILE_CHILD_HELPER)
