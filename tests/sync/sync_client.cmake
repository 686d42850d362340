# The sync test server: a library for the C++ tests and a small program for end-to-end use.
add_library(hz_test_sync_server STATIC ${CMAKE_CURRENT_LIST_DIR}/sync_server.cpp)
target_include_directories(hz_test_sync_server PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(hz_test_sync_server PUBLIC Threads::Threads PRIVATE OpenSSL::SSL nlohmann_json::nlohmann_json)
add_executable(hz-sync-test-server ${CMAKE_CURRENT_LIST_DIR}/sync_server_main.cpp)
target_link_libraries(hz-sync-test-server PRIVATE hz_test_sync_server)

hz_test(sync_client_test sync SOURCES ${CMAKE_CURRENT_LIST_DIR}/sync_client_test.cpp
  LIBS hz_sync_client hz_test_sync_server hz_test_support)
hz_test(sync_cycle_test sync SOURCES ${CMAKE_CURRENT_LIST_DIR}/sync_cycle_test.cpp
  LIBS hz_sync_cycle hz_test_sync_server hz_test_cheap_kdf)
hz_test(sync_server_test sync SOURCES ${CMAKE_CURRENT_LIST_DIR}/sync_server_test.cpp
  LIBS hz_test_sync_server hz_test_support nlohmann_json::nlohmann_json)
add_dependencies(sync_server_test hz-sync-test-server)
hz_test(sync_rows_test sync SOURCES ${CMAKE_CURRENT_LIST_DIR}/sync_rows_test.cpp
  LIBS hz_test_dispatch_rig hz_test_sync_server)
hz_test(sync_stream_test sync SOURCES ${CMAKE_CURRENT_LIST_DIR}/sync_stream_test.cpp
  LIBS hz_sync_stream hz_test_sync_server hz_test_cheap_kdf)
