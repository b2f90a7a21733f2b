# The manager's time to ready: the manager and the reference server started
# as programs, offscreen, on the 65,535-club load.
qlm_bench(bench_ready qlm_tools qlm_coursedb qlm_core qlm_platform_linux)
target_compile_definitions(bench_ready PRIVATE
  QLM_SAMPLE_SERVER_DIR="${CMAKE_BINARY_DIR}/resources/sample/server"
  QLM_SERVER_PROGRAM="$<TARGET_FILE:qlm-server>"
  QLM_MANAGER_PROGRAM="$<TARGET_FILE_DIR:qlmanager>/QLME1_manager")
add_dependencies(bench_ready qlm-server qlmanager sample_server)
