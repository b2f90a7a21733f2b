# qlm_layer(NAME DEPS ...): a static library made of every .cpp in the
# current folder (not in subfolders), with the repository root on the include
# path. A layer with no sources yet is an interface library, so that the
# layers above it can already name it.
function(qlm_layer name)
  cmake_parse_arguments(L "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${L_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${L_DEPS})
  endif()
endfunction()

# qlm_test(NAME LABEL DEPS...): a GoogleTest program made of every .cpp in the
# current folder, registered with CTest under the layer's label. Nothing is
# made while the folder has no tests.
function(qlm_test name label)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main GTest::gmock)
  include(GoogleTest)
  gtest_discover_tests(${name} PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 60)
endfunction()

# Includes every *.cmake file of a folder, in name order, so that each piece
# of work can add its own targets without touching a shared list.
function(qlm_include_all dir)
  file(GLOB parts ${dir}/*.cmake)
  list(SORT parts)
  foreach(part ${parts})
    include(${part})
  endforeach()
endfunction()
