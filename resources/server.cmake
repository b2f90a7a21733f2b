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

# The course database is the sample catalogue's, copied again whenever it
# is rebuilt.
if(TARGET sample_catalogue)
  add_custom_command(
    OUTPUT ${QLM_SAMPLE_SERVER_DIR}/QLDB20.bin
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QLM_SAMPLE_SERVER_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QLM_SAMPLE_CATALOGUE}
            ${QLM_SAMPLE_SERVER_DIR}/QLDB20.bin
    DEPENDS ${QLM_SAMPLE_CATALOGUE} sample_catalogue
    VERBATIM)
  add_custom_target(sample_server_catalogue ALL DEPENDS ${QLM_SAMPLE_SERVER_DIR}/QLDB20.bin)
  add_dependencies(sample_server sample_server_catalogue)
endif()
