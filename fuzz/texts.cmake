qlm_fuzz(fuzz_message_format qlm_core)
qlm_fuzz(fuzz_text_tables qlm_core)
