# SPDX-License-Identifier: MIT
# keybox_discover_tests(<program> [THREADED <suite.test>...])
#
# Registers a GoogleTest program's tests with ctest, one ctest test each.
# The tests named after THREADED start threads of their own: they carry the
# label `threads`, and scripts/tsan runs every test with that label under
# ThreadSanitizer (ctest -L threads). A test that starts threads is named
# here when it is written; the program joins keybox_threaded_tests, the
# target scripts/tsan builds.
function(keybox_discover_tests program)
  cmake_parse_arguments(arg "" "" "THREADED" ${ARGN})
  if(NOT arg_THREADED)
    gtest_discover_tests(${program} DISCOVERY_TIMEOUT 60)
    return()
  endif()
  list(JOIN arg_THREADED ":" threaded)
  gtest_discover_tests(${program} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${threaded}")
  gtest_discover_tests(${program} DISCOVERY_TIMEOUT 60 TEST_FILTER "${threaded}"
                       PROPERTIES LABELS threads)
  if(NOT TARGET keybox_threaded_tests)
    add_custom_target(keybox_threaded_tests)
  endif()
  add_dependencies(keybox_threaded_tests ${program})
endfunction()
