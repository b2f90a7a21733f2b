# The main window's lists on the 65,535-club load, offscreen.
qlm_bench(bench_lists qlm_ui qlm_tools)
