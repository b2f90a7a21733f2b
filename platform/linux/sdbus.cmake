# logind, udisks2 and UPower are reached over the system bus with sd-bus.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBSYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
target_link_libraries(qlm_platform_linux PUBLIC PkgConfig::LIBSYSTEMD)
