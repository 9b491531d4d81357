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
  qx_points(${name} EXCLUDE ${QX_EXCLUDE})
endfunction()

# qx_points(target [EXCLUDE folder...]): the registration points whose lists ("*.point")
# lie in the folder and its sub-folders, made by tools/pointgen into the build tree
# (gen/<path of the list>.h and .cpp) and compiled into the target. The headers are
# included by the list's path with ".h" for ".point".
function(qx_points target)
  cmake_parse_arguments(QX "" "" "EXCLUDE" ${ARGN})
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.point)
  foreach(folder IN LISTS QX_EXCLUDE)
    list(FILTER lists EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${folder}/")
  endforeach()
  foreach(point_list IN LISTS lists)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${point_list})
    string(REGEX REPLACE "\\.point$" "" relative ${relative})
    string(REGEX REPLACE "/.*$" "" owner ${relative})
    set(out ${QX_GEN_DIR}/${relative})
    get_filename_component(out_dir ${out} DIRECTORY)
    add_custom_command(OUTPUT ${out}.h ${out}.cpp
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
      COMMAND qx_pointgen ${point_list} ${owner} ${relative} ${QX_GEN_DIR}
      DEPENDS qx_pointgen ${point_list}
      COMMENT "Registration point ${relative}"
      VERBATIM)
    target_sources(${target} PRIVATE ${out}.h ${out}.cpp)
    set_property(GLOBAL APPEND PROPERTY QX_POINT_HEADERS ${out}.h)
  endforeach()
  target_include_directories(${target} PUBLIC ${QX_GEN_DIR})
endfunction()
