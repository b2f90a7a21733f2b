# The sample course catalogue: built from its readable source by qlm-dbtool,
# so that the demo and the sample server data serve a real file.
set(QLM_SAMPLE_CATALOGUE_SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/sample/QLDB20.json)
set(QLM_SAMPLE_CATALOGUE ${CMAKE_BINARY_DIR}/resources/sample/QLDB20.bin)
add_custom_command(
  OUTPUT ${QLM_SAMPLE_CATALOGUE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/resources/sample
  COMMAND qlm-dbtool build ${QLM_SAMPLE_CATALOGUE_SOURCE} -o ${QLM_SAMPLE_CATALOGUE}
  DEPENDS qlm-dbtool ${QLM_SAMPLE_CATALOGUE_SOURCE}
  COMMENT "Building the sample course catalogue"
  VERBATIM)
add_custom_target(sample_catalogue ALL DEPENDS ${QLM_SAMPLE_CATALOGUE})
