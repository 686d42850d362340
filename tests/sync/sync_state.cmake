hz_test(sync_state_test sync SOURCES ${CMAKE_CURRENT_LIST_DIR}/sync_state_test.cpp LIBS hz_sync_state hz_test_support)
