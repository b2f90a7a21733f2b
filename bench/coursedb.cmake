qlm_bench(bench_coursedb qlm_coursedb qlm_tools qlm_core)
