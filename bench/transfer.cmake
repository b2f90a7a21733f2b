# Host processor time per megabyte over each device link, against its
# simulated device, with and without the windows' event loop between packets.
qlm_bench(bench_transfer qlm_ui qlm_links qlm_sim qlm_core qlm_platform_sim qlm_platform_linux)
# `bench_transfer kernel`: the same over the system's own interfaces (a loop
# device with a FAT volume mounted through FUSE), in system calls per
# megabyte; built with the tests, which hold that bench.
target_sources(bench_transfer PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/TransferKernel.cpp)
if(TARGET qlm_kernel_bench)
  target_link_libraries(bench_transfer PRIVATE qlm_kernel_bench)
  target_compile_definitions(bench_transfer PRIVATE QLM_KERNEL_BENCH=1)
endif()
if(QLM_TESTS AND TARGET qlm_kernel_bench)
  # Once in CI, so that the kernel mode keeps working; it says when the
  # machine cannot give it a loop device.
  add_test(NAME bench_transfer_kernel COMMAND bench_transfer kernel)
  set_tests_properties(bench_transfer_kernel PROPERTIES LABELS "bench;kernel" TIMEOUT 120)
endif()
