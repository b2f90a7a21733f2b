# Catalogue operations and device images on the 65,535-club load.
qlm_bench(bench_catalogue qlm_coursedb qlm_core qlm_platform_sim)
