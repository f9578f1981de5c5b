# The start-up test installs the build into a folder of its own and starts the
# installed copy.
target_compile_definitions(tst_startup PRIVATE QVRL_CMAKE_COMMAND="${CMAKE_COMMAND}")
