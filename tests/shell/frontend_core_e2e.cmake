# The unlock and creation screens and the deep-link proposal in the real window (sources under frontend/e2e).
hz_test(frontend_core_e2e_tests "frontend;e2e" TIMEOUT 300
  SOURCES ${PROJECT_SOURCE_DIR}/frontend/e2e/core_e2e_test.cpp
  LIBS hz_e2e_harness)
target_compile_definitions(frontend_core_e2e_tests PRIVATE HZ_APP_BINARY="$<TARGET_FILE:halvex-zuvova>")
add_dependencies(frontend_core_e2e_tests halvex-zuvova)
