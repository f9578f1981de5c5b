# The extraction test kills a process of its own that extracts a disc, at
# random moments or at a chosen rename, and checks what the next run makes of
# the remains.
qvrl_rename_helper(pipeline_extractstep extract_child_helper "${CMAKE_CURRENT_LIST_DIR}/helpers/extract_child.cpp"
                   QVRL_EXTRACT_CHILD_HELPER)
