# The toolkit's file dialog, driven in a process of its own that a test starts
# as a user without privileges.
add_executable(anyfile_dialog_helper "${CMAKE_CURRENT_LIST_DIR}/helpers/anyfile_dialog.cpp")
target_link_libraries(anyfile_dialog_helper PRIVATE qvrl_all)
add_dependencies(tst_ui_mainwindow_imagecheck anyfile_dialog_helper)
target_compile_definitions(tst_ui_mainwindow_imagecheck PRIVATE
  QVRL_ANYFILE_DIALOG_HELPER="$<TARGET_FILE:anyfile_dialog_helper>")
