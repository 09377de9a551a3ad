# Shared helpers for every deliverable's CMakeLists.

option(ZORV_SANITIZE "Build with ASan + UBSan (alignment included)" OFF)
# The fuzz preset: clang, every library compiled with libFuzzer's coverage
# and ASan + UBSan, so the fuzzers see the code under test, not only their
# own harness; only the fuzz executables link libFuzzer's main.
option(ZORV_FUZZ "libFuzzer build (clang): fuzz targets with coverage on the code under test" OFF)
set(ZORV_FUZZ_SECONDS 45 CACHE STRING "Seconds each fuzz target runs as a CTest test")
# test.sh (and so CI) turns it on for every preset: a warning fails the
# build there. Code of others built in the tree (GoogleTest for the cross
# builds) is left out of it (cmake/gtest.cmake).
option(ZORV_WARNINGS_AS_ERRORS "Treat every compiler warning of the project's own code as an error" OFF)

# Every build warns alike (a local that hides another name is a change
# waiting to go wrong), the firmware's bare-metal image included.
add_compile_options(-Wall -Wextra -Wshadow)
if(ZORV_WARNINGS_AS_ERRORS)
  add_compile_options(-Werror)
endif()
if(ZORV_TARGET STREQUAL "host")
  if(ZORV_SANITIZE)
    add_compile_options(-fsanitize=address,undefined,alignment -fno-sanitize-recover=undefined,alignment -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined,alignment)
  endif()
  if(ZORV_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      message(FATAL_ERROR "ZORV_FUZZ needs clang++ (libFuzzer)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
  endif()
elseif(ZORV_TARGET STREQUAL "win64")
  add_compile_options(-Wno-unknown-pragmas)
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN=0 _WIN32_WINNT=0x0601 WINVER=0x0601)
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()

# Adds a sub-project only once it exists, so deliverables can land one by one.
function(zorv_add_subdirectory dir)
  if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
    add_subdirectory(${dir})
  endif()
endfunction()

# zorv_add_gtest(NAME <name> SOURCES <src...> [LIBS <lib...>] [LABELS <label...>]
#                [ENVIRONMENT <var=value...>] [SHARDS <n>] [COST <seconds>])
# One test executable registered as one CTest test. On win64 CTest runs it
# through CMAKE_CROSSCOMPILING_EMULATOR (wine). With SHARDS n (n > 1) it is
# registered as n CTest tests <name>_shard_<i>_of_<n>, each running every
# n-th of its GoogleTest tests, so that a long executable's tests run side
# by side under ctest -j. COST (see zorv_test_cost) is each CTest test's
# rough time in seconds, so that ctest -j starts the long ones first.
function(zorv_add_gtest)
  cmake_parse_arguments(T "" "NAME;WORKING_DIRECTORY;SHARDS;COST" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} zorv::gtest_main)
  if(NOT T_WORKING_DIRECTORY)
    set(T_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  if(NOT T_SHARDS OR T_SHARDS LESS 2)
    set(T_SHARDS 1)
  endif()
  set(tests "")
  if(T_SHARDS EQUAL 1)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME} WORKING_DIRECTORY ${T_WORKING_DIRECTORY})
    set(tests ${T_NAME})
  else()
    math(EXPR last "${T_SHARDS} - 1")
    foreach(i RANGE 0 ${last})
      set(test ${T_NAME}_shard_${i}_of_${T_SHARDS})
      add_test(NAME ${test} COMMAND ${T_NAME} WORKING_DIRECTORY ${T_WORKING_DIRECTORY})
      set_tests_properties(${test} PROPERTIES ENVIRONMENT
        "GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${i};${T_ENVIRONMENT}")
      list(APPEND tests ${test})
    endforeach()
  endif()
  foreach(test IN LISTS tests)
    if(T_LABELS)
      set_tests_properties(${test} PROPERTIES LABELS "${T_LABELS}")
    endif()
    if(T_ENVIRONMENT AND T_SHARDS EQUAL 1)
      set_tests_properties(${test} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
    endif()
  endforeach()
  if(T_COST)
    zorv_test_cost(${T_COST} ${tests})
  endif()
endfunction()

# zorv_test_cost(<seconds> <test...>)
# A build without timings of an earlier run (a fresh clone in CI) has ctest
# start its tests in the order they were added; on a machine of two cores
# a long test started last then runs alone while the other core idles.
# CTest starts tests of a higher COST first: the tests named here (of the
# calling directory) get <seconds>, their rough time in the sanitizer build
# (the slowest one; the long tests come in the same order in the others).
function(zorv_test_cost seconds)
  set_tests_properties(${ARGN} PROPERTIES COST ${seconds})
endfunction()

# zorv_add_fuzzer(NAME <name> SOURCES <src...> [LIBS <lib...>]
#                 [SEED_SOURCES <src...> SEED_LIBS <lib...> | SEED_WRITER <target>] [MAX_LEN <n>])
# In the fuzz build: the libFuzzer executable <name>, the seed writer
# <name>_seeds (cmake/fuzz/seed_writer_main.cpp over the fuzz_seeds() of
# SEED_SOURCES) unless an existing SEED_WRITER target is named, and a CTest
# test <name> (label "fuzz") that writes the seeds and fuzzes for
# ZORV_FUZZ_SECONDS. Every fuzzer is a dependency of the target zorv_fuzzers.
# Nothing in other builds.
function(zorv_add_fuzzer)
  if(NOT ZORV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "NAME;SEED_WRITER;MAX_LEN" "SOURCES;LIBS;SEED_SOURCES;SEED_LIBS;ARGS" ${ARGN})
  if(NOT F_MAX_LEN)
    set(F_MAX_LEN 65536)
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  if(F_SEED_WRITER)
    set(writer ${F_SEED_WRITER})
  else()
    set(writer ${F_NAME}_seeds)
    add_executable(${writer} ${CMAKE_SOURCE_DIR}/cmake/fuzz/seed_writer_main.cpp ${F_SEED_SOURCES})
    target_link_libraries(${writer} PRIVATE ${F_SEED_LIBS})
  endif()
  if(NOT TARGET zorv_fuzzers)
    add_custom_target(zorv_fuzzers)
  endif()
  add_dependencies(zorv_fuzzers ${F_NAME} ${writer})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}.run)
  add_test(NAME ${F_NAME}
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/run-fuzzer.sh $<TARGET_FILE:${F_NAME}> $<TARGET_FILE:${writer}>
            ${work} ${ZORV_FUZZ_SECONDS} ${F_MAX_LEN} ${F_ARGS})
  math(EXPR limit "${ZORV_FUZZ_SECONDS} + 120")
  set_tests_properties(${F_NAME} PROPERTIES LABELS fuzz TIMEOUT ${limit})
endfunction()

# zorv_sanitizer_library_flags(<dir>)
# In the sanitizer build (ZORV_SANITIZE) every library of <dir> and below
# it, the product's and the tests' support alike, compiles at -O1: the
# sanitizers check every access there as at -O0, and the power-cut sweeps
# and the codec, store and engine loops under them take a third to half of
# the time. The test programs' own files stay at the build type's -O0:
# they hold most of the build's compile time (GoogleTest's templates),
# which -O1 would more than double, and little of its run time. GCC's
# maybe-uninitialized analysis misfires on sanitized code at -O1 (inside
# libstdc++'s <regex>, for one), so the libraries built so leave it out;
# every other build keeps that warning.
function(zorv_sanitizer_library_flags dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$")
      target_compile_options(${t} PRIVATE -O1 $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    zorv_sanitizer_library_flags(${sub})
  endforeach()
endfunction()
