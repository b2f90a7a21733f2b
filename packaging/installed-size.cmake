# Run by cpack once the packages are made (CPACK_POST_BUILD_SCRIPTS): see
# installed-size beside this file.
execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/installed-size ${CPACK_PACKAGE_FILES}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "installed-size: ${result}")
endif()
