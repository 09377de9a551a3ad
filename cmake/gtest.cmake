# GoogleTest: the system's package natively, built from Debian's sources for
# the cross builds (no prebuilt mingw libraries exist).
if(ZORV_TARGET STREQUAL "host")
  find_package(GTest REQUIRED)
  add_library(zorv_gtest_main INTERFACE)
  target_link_libraries(zorv_gtest_main INTERFACE GTest::gtest GTest::gmock GTest::gtest_main)
else()
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Debian's sources are not ours to fix: their warnings never fail a build.
  foreach(t gtest gtest_main gmock gmock_main)
    target_compile_options(${t} PRIVATE -Wno-error)
  endforeach()
  add_library(zorv_gtest_main INTERFACE)
  target_link_libraries(zorv_gtest_main INTERFACE gtest gmock gtest_main)
endif()
add_library(zorv::gtest_main ALIAS zorv_gtest_main)
