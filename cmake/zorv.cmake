# Shared helpers for every deliverable's CMakeLists.

option(ZORV_SANITIZE "Build with ASan + UBSan (alignment included)" OFF)

if(ZORV_TARGET STREQUAL "host")
  add_compile_options(-Wall -Wextra)
  if(ZORV_SANITIZE)
    add_compile_options(-fsanitize=address,undefined,alignment -fno-sanitize-recover=undefined,alignment -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined,alignment)
  endif()
elseif(ZORV_TARGET STREQUAL "win64")
  add_compile_options(-Wall -Wextra -Wno-unknown-pragmas)
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN=0 _WIN32_WINNT=0x0601 WINVER=0x0601)
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()

# Adds a sub-project only once it exists, so deliverables can land one by one.
function(zorv_add_subdirectory dir)
  if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
    add_subdirectory(${dir})
  endif()
endfunction()

# zorv_add_gtest(NAME <name> SOURCES <src...> [LIBS <lib...>] [LABELS <label...>])
# One test executable registered as one CTest test. On win64 CTest runs it
# through CMAKE_CROSSCOMPILING_EMULATOR (wine).
function(zorv_add_gtest)
  cmake_parse_arguments(T "" "NAME;WORKING_DIRECTORY" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} zorv::gtest_main)
  if(NOT T_WORKING_DIRECTORY)
    set(T_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} WORKING_DIRECTORY ${T_WORKING_DIRECTORY})
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(T_ENVIRONMENT)
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
endfunction()
