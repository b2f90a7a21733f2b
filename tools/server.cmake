# qlm-server, the maker's side for tests and the demo. Its logic is a small
# library so that tests can run it in-process on an ephemeral port.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

add_library(qlm_server STATIC ${CMAKE_CURRENT_SOURCE_DIR}/server/ReferenceServer.cpp)
target_include_directories(qlm_server PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(qlm_server PRIVATE PkgConfig::CPP_HTTPLIB nlohmann_json::nlohmann_json
                      PUBLIC Threads::Threads)

add_executable(qlm-server ${CMAKE_CURRENT_SOURCE_DIR}/server/Main.cpp)
target_link_libraries(qlm-server PRIVATE qlm_server)

# Whatever uses the tools library (the tools' tests among them) can start a
# server of its own.
target_link_libraries(qlm_tools INTERFACE qlm_server)
