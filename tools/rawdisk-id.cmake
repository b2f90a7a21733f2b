# qlm-rawdisk-id: run by the udev rule of the drives on each removable USB
# disk and partition, it tells the rule whether the volume is a raw-disk
# golf GPS (they have no storage identity a rule could match), so that the
# user at the seat may open it. Installed where udev looks for the programs
# its rules name.
add_executable(qlm-rawdisk-id ${CMAKE_CURRENT_SOURCE_DIR}/rawdisk-id/Main.cpp)
target_link_libraries(qlm-rawdisk-id PRIVATE qlm_links)
