# qx_library(name [DEPS lib...] [EXCLUDE folder...]): one static library from every .cpp of
# the folder and its sub-folders (sub-folders group files by concern; they are not
# libraries of their own). EXCLUDE names sub-folders that hold programs' own sources.
function(qx_library name)
  cmake_parse_arguments(QX "" "" "DEPS;SYSTEM_LIBS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(folder IN LISTS QX_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${folder}/")
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${QX_DEPS} ${QX_SYSTEM_LIBS})
endfunction()
