# The sample server folder for qlm-server: server information files in the
# four interface languages, the language information file, the pop-up page,
# and firmware and voice files for every registered model, all made from the
# readable sources in sample/server/.
set(QLM_SAMPLE_SERVER_DIR ${CMAKE_BINARY_DIR}/resources/sample/server)
set(qlm_server_sources ${CMAKE_CURRENT_SOURCE_DIR}/sample/server)
add_custom_command(
  OUTPUT ${QLM_SAMPLE_SERVER_DIR}/.made
  COMMAND qlm-dbtool server-sample ${qlm_server_sources} ${QLM_SAMPLE_SERVER_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${QLM_SAMPLE_SERVER_DIR}/.made
  DEPENDS qlm-dbtool ${qlm_server_sources}/serverinfo.json ${qlm_server_sources}/linf.json
          ${qlm_server_sources}/popup.html
  COMMENT "Making the sample server folder"
  VERBATIM)
add_custom_target(sample_server ALL DEPENDS ${QLM_SAMPLE_SERVER_DIR}/.made)

# The course database is the sample catalogue's.
if(TARGET sample_catalogue)
  add_dependencies(sample_server sample_catalogue)
  add_custom_command(
    TARGET sample_server POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_BINARY_DIR}/resources/sample/QLDB20.bin
            ${QLM_SAMPLE_SERVER_DIR}/QLDB20.bin
    VERBATIM)
endif()
