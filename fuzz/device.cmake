qlm_fuzz(fuzz_device_log qlm_device qlm_core)
