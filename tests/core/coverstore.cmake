# The cover test stops a second process of its own as it is about to place a
# cover, at a chosen rename, and sets covers meanwhile.
qvrl_rename_helper(core_coverstore setcover_child_helper "${CMAKE_CURRENT_LIST_DIR}/helpers/setcover_child.cpp"
                   QVRL_SETCOVER_CHILD_HELPER)
