# How the test executables are compiled. Applied once to every target under
# tests/ (varlo_test_build_settings at the end of tests/CMakeLists.txt), so a
# test added anywhere there gets it without a line of its own.
#
# - The test code itself is compiled without optimisation (-O0) in every
#   build: the code under test keeps the build's flags (it lives in the
#   libraries), while the tests' own template-heavy code (GoogleTest,
#   GoogleMock, JSON, Beast clients) compiles in about half the time it takes
#   at -O1, with or without the sanitizers, whose checks apply to it all
#   the same.
# - Every target that links GoogleTest reuses one precompiled header with
#   GoogleTest, GoogleMock, nlohmann/json and the common standard headers
#   (tests/support/test_pch.hpp), made once per build instead of parsed once
#   per test source. A source whose flags do not fit the header is compiled
#   from the header's text instead (-Winvalid-pch reports it).
#   ccache cannot cache compilations that use a precompiled header without
#   relaxing its checks, so the header is off by default when the build is
#   configured with ccache as the compiler launcher.
set(_varlo_pch_default ON)
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  set(_varlo_pch_default OFF)
endif()
option(VARLO_TEST_PCH "Compile the tests with a shared precompiled header" ${_varlo_pch_default})
set(VARLO_TEST_OPTIMIZATION "-O0" CACHE STRING
  "Optimisation of the tests' own code (empty: the build's own)")

if(VARLO_TEST_PCH)
  add_library(varlo_test_pch OBJECT ${PROJECT_SOURCE_DIR}/tests/support/test_pch.cpp)
  target_link_libraries(varlo_test_pch PRIVATE GTest::gmock GTest::gtest nlohmann_json::nlohmann_json)
  target_precompile_headers(varlo_test_pch PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/test_pch.hpp)
endif()

function(_varlo_test_target_settings target)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$")
    return()
  endif()
  get_target_property(imported ${target} IMPORTED)
  if(imported)
    return()
  endif()
  # Programs built from the agent's own sources (a second agent for the
  # update test) are not test code.
  get_target_property(not_test ${target} VARLO_NOT_TEST_CODE)
  if(not_test)
    return()
  endif()
  if(VARLO_TEST_OPTIMIZATION)
    target_compile_options(${target} PRIVATE ${VARLO_TEST_OPTIMIZATION})
  endif()
  if(VARLO_TEST_PCH AND NOT target STREQUAL "varlo_test_pch")
    get_target_property(libs ${target} LINK_LIBRARIES)
    get_target_property(own_pch ${target} PRECOMPILE_HEADERS)
    get_target_property(reuse ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    if(libs MATCHES "GTest::" AND NOT own_pch AND NOT reuse)
      set_property(TARGET ${target} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM varlo_test_pch)
    endif()
  endif()
endfunction()

# Applies the settings above to every target defined in `dir` and the
# directories below it.
function(varlo_test_build_settings dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    _varlo_test_target_settings(${target})
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    varlo_test_build_settings(${subdir})
  endforeach()
endfunction()
