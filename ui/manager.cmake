# The manager program, and the names that choose its language and server: a
# symbolic link keeps its own name in argv[0].
add_executable(qlmanager ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(qlmanager PRIVATE qlm_ui)
foreach(name QLME1_manager QLMK1_manager QLMJ1_manager QLMC1_manager)
  add_custom_command(TARGET qlmanager POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E create_symlink qlmanager ${name}
    WORKING_DIRECTORY $<TARGET_FILE_DIR:qlmanager>
    VERBATIM)
endforeach()
