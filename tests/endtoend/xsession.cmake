# The X session test closes the launcher's window as a window manager does, with a
# small helper of its own linked to Xlib.
find_package(X11 REQUIRED)
add_executable(wmdelete_helper "${CMAKE_CURRENT_LIST_DIR}/helpers/wmdelete.c")
target_link_libraries(wmdelete_helper PRIVATE X11::X11)
add_dependencies(tst_endtoend_xsession wmdelete_helper)
target_compile_definitions(tst_endtoend_xsession PRIVATE QVRL_WMDELETE_HELPER="$<TARGET_FILE:wmdelete_helper>")
