# qx_fuzz_target(name SOURCES file... DEPS lib...): a libFuzzer program of the fuzz build
# (-DQX_FUZZ=ON, clang). Its seed corpus lives in corpus/<name>/ beside the source.
function(qx_fuzz_target name)
  cmake_parse_arguments(QX "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${QX_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${QX_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_compile_definitions(${name} PRIVATE QX_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
endfunction()
