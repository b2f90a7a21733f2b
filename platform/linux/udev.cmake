# Device arrivals and removals come from udev's monitor through libudev.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBUDEV REQUIRED IMPORTED_TARGET libudev)
target_link_libraries(qlm_platform_linux PUBLIC PkgConfig::LIBUDEV)
