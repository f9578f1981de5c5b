# The process-runner test kills a small program of its own that runs a job, to
# see that the job does not outlive it.
add_executable(runner_orphan_helper "${CMAKE_CURRENT_LIST_DIR}/helpers/runner_orphan.cpp")
target_link_libraries(runner_orphan_helper PRIVATE qvrl_all)
add_dependencies(tst_pipeline_processrunner runner_orphan_helper)
target_compile_definitions(tst_pipeline_processrunner PRIVATE
  QVRL_RUNNER_ORPHAN_HELPER="$<TARGET_FILE:runner_orphan_helper>")

# A job that reports when it ran. Built without the sanitizers, like the real
# tools the runner starts, so that its own start-up stays short.
add_executable(runner_tick_helper "${CMAKE_CURRENT_LIST_DIR}/helpers/runner_tick.c")
set_property(TARGET runner_tick_helper PROPERTY COMPILE_OPTIONS -Wall -Wextra)
set_property(TARGET runner_tick_helper PROPERTY LINK_OPTIONS "")
add_dependencies(tst_pipeline_processrunner runner_tick_helper)
target_compile_definitions(tst_pipeline_processrunner PRIVATE
  QVRL_RUNNER_TICK_HELPER="$<TARGET_FILE:runner_tick_helper>")
