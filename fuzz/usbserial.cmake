qlm_fuzz(fuzz_usb_info qlm_links qlm_core)
qlm_fuzz(fuzz_serial_replies qlm_links qlm_core)
