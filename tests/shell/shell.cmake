# The desktop shell's tests: unit tests, and the real window under Xvfb (label e2e).
add_executable(hz_shell_test_app ${CMAKE_CURRENT_LIST_DIR}/shell_test_app.cpp)
target_link_libraries(hz_shell_test_app PRIVATE hz_shell_core)
add_executable(hz_shell_drag_source ${CMAKE_CURRENT_LIST_DIR}/shell_drag_source.cpp)
target_link_libraries(hz_shell_drag_source PRIVATE PkgConfig::GTK)

hz_test(shell_unit_tests shell
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_assets_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/shell_bridge_call_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/shell_bridge_outbox_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/shell_desktop_entry_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/shell_instance_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/shell_links_commands_test.cpp
  LIBS hz_shell_core)

# Its own program: it replaces the global operator delete to see what is freed unwiped.
hz_test(shell_bridge_wipe_test shell SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_bridge_wipe_test.cpp LIBS hz_shell_core)

hz_test(shell_window_e2e_tests "shell;e2e" TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_window_e2e_test.cpp
  LIBS hz_e2e_harness)
target_compile_definitions(shell_window_e2e_tests PRIVATE
  HZ_APP_BINARY="$<TARGET_FILE:halvex-zuvova>" HZ_TEST_APP_BINARY="$<TARGET_FILE:hz_shell_test_app>"
  HZ_DRAG_SOURCE_BINARY="$<TARGET_FILE:hz_shell_drag_source>")
add_dependencies(shell_window_e2e_tests halvex-zuvova hz_shell_test_app hz_shell_drag_source)
