# The two-pipe USB devices are reached through libusb-1.0.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)
target_link_libraries(qlm_platform_linux PUBLIC PkgConfig::LIBUSB)
