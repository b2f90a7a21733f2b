# The web transport: libcurl, which also takes the proxy settings from the
# environment.
find_package(CURL REQUIRED)
target_link_libraries(qlm_platform_linux PUBLIC CURL::libcurl)
