# The bridge benchmark: drives the shell's test application in a real window under Xvfb.
add_executable(bridge_bench ${CMAKE_CURRENT_LIST_DIR}/bridge_bench.cpp)
target_link_libraries(bridge_bench PRIVATE hz_e2e_harness)
target_compile_definitions(bridge_bench PRIVATE HZ_TEST_APP_BINARY="$<TARGET_FILE:hz_shell_test_app>")
add_dependencies(bridge_bench hz_shell_test_app)
