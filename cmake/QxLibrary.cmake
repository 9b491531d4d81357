# qx_library(name [DEPS lib...]): one static library from every .cpp of the folder and its
# sub-folders (sub-folders group files by concern; they are not libraries of their own).
function(qx_library name)
  cmake_parse_arguments(QX "" "" "DEPS;SYSTEM_LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${QX_DEPS} ${QX_SYSTEM_LIBS})
endfunction()
