# The settings dialog of the front end in the real window (sources under frontend/e2e).
hz_test(frontend_settings_e2e_tests "frontend;e2e" TIMEOUT 300
  SOURCES ${PROJECT_SOURCE_DIR}/frontend/e2e/settings_e2e_test.cpp
  LIBS hz_e2e_harness hz_test_sync_server)
target_compile_definitions(frontend_settings_e2e_tests PRIVATE HZ_APP_BINARY="$<TARGET_FILE:halvex-zuvova>")
add_dependencies(frontend_settings_e2e_tests halvex-zuvova)
