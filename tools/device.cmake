# qlm-device: every device operation from a terminal, over the same App and
# dispatcher as the windows.
file(GLOB qlm_device_tool_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/device/*.cpp)
add_executable(qlm-device ${qlm_device_tool_sources})
target_include_directories(qlm-device PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(qlm-device PRIVATE qlm_device)
