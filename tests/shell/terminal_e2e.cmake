# SSH terminals in the real window against a real sshd (label e2e: not under the sanitizers).
hz_test(terminal_window_e2e_tests "shell;e2e" TIMEOUT 600
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/terminal_window_e2e_test.cpp
  LIBS hz_e2e_harness hz_e2e_screen hz_sshd_fixture hz_test_support)
target_compile_definitions(terminal_window_e2e_tests PRIVATE HZ_APP_BINARY="$<TARGET_FILE:halvex-zuvova>")
add_dependencies(terminal_window_e2e_tests halvex-zuvova)
