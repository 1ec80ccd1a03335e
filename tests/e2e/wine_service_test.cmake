# The Windows agent as a service under Wine, driven from this machine. The program is built
# here, natively; the Windows build's CTest runs it (scripts/test.sh passes its path to that
# build as POLLWICK_WINE_E2E), so it is not a test of this build.
add_executable(pollwick_wine_e2e ${CMAKE_CURRENT_LIST_DIR}/wine_service_test.cc
                                 ${CMAKE_CURRENT_LIST_DIR}/wine_install_test.cc
                                 ${CMAKE_CURRENT_LIST_DIR}/wine_support.cc)
target_link_libraries(pollwick_wine_e2e PRIVATE pollwick_e2e_support GTest::gtest_main)
target_compile_definitions(pollwick_wine_e2e PRIVATE
  POLLWICK_EXPECTED_VERSION="${PROJECT_VERSION}")
