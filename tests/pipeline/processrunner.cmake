# The process-runner test kills a small program of its own that runs a job, to
# see that the job does not outlive it.
add_executable(runner_orphan_helper "${CMAKE_CURRENT_LIST_DIR}/helpers/runner_orphan.cpp")
target_link_libraries(runner_orphan_helper PRIVATE qvrl_all)
add_dependencies(tst_pipeline_processrunner runner_orphan_helper)
target_compile_definitions(tst_pipeline_processrunner PRIVATE
  QVRL_RUNNER_ORPHAN_HELPER="$<TARGET_FILE:runner_orphan_helper>")
