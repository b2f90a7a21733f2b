# Host processor time per megabyte over each device link, against its
# simulated device, with and without the windows' event loop between packets.
qlm_bench(bench_transfer qlm_ui qlm_links qlm_sim qlm_core qlm_platform_sim qlm_platform_linux)
