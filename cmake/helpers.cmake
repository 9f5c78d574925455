# Shared build helpers for every folder of the tree.
find_package(GTest REQUIRED)
include(GoogleTest)

# Where tests find the third-party reference files (the environment variable
# LH_TESTDATA overrides it when the tests run) and the node modules of the
# independent readers.
if(DEFINED ENV{LH_TESTDATA})
  set(lh_testdata_default "$ENV{LH_TESTDATA}")
else()
  set(lh_testdata_default "${PROJECT_SOURCE_DIR}/../shared/testdata")
endif()
set(LH_TESTDATA "${lh_testdata_default}" CACHE PATH "Reference test data folder")
# Transitional: the folder above the reference files.
set(LH_SHARED_DIR "${LH_TESTDATA}/.." CACHE PATH "Folder holding testdata/ and tools/")
set(LH_NODE_PREFIX "${CMAKE_BINARY_DIR}/node" CACHE PATH "npm prefix of test tools")

# lh_add_test(NAME SOURCES a.cpp b.cpp LIBS x y)
function(lh_add_test name)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(LH_SANITIZE)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/sanitizer_options.cpp)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} lh_reference_files GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    LH_SHARED_DIR="${LH_SHARED_DIR}"
    LH_NODE_PREFIX="${LH_NODE_PREFIX}"
    LH_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    LH_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()

# lh_add_fuzzer(NAME SOURCES f.cpp LIBS x SEEDS dir...): a libFuzzer target,
# built only with LH_FUZZ=ON under clang, into BUILD/fuzz. scripts/fuzz runs
# every one for a bounded time, starting from the seed folders given.
function(lh_add_fuzzer name)
  if(NOT LH_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS;SEEDS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  string(REPLACE ";" "\n" seeds "${F_SEEDS}")
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz-seeds/${name} "${seeds}\n")
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  add_dependencies(fuzzers ${name})
endfunction()

# lh_add_bench(NAME SOURCES b.cpp LIBS x): a Google Benchmark program in BUILD/bench.
function(lh_add_bench name)
  if(NOT LH_BENCH)
    return()
  endif()
  find_package(benchmark REQUIRED)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  target_compile_definitions(${name} PRIVATE
    LH_SHARED_DIR="${LH_SHARED_DIR}"
    LH_NODE_PREFIX="${LH_NODE_PREFIX}"
    LH_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    LH_BINARY_DIR="${CMAKE_BINARY_DIR}")
endfunction()
