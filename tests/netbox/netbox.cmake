hz_test(netbox_client_test netbox SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/netbox_client_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/netbox_reply_test.cpp
  LIBS hz_netbox)
hz_test(netbox_export_test netbox SOURCES ${CMAKE_CURRENT_LIST_DIR}/netbox_export_test.cpp LIBS hz_netbox)
hz_test(netbox_run_test netbox SOURCES ${CMAKE_CURRENT_LIST_DIR}/netbox_run_test.cpp LIBS hz_netbox)

# Our own NetBox for the tests over the wire, on the sync test server's connection handling.
add_library(hz_test_netbox_server STATIC ${CMAKE_CURRENT_LIST_DIR}/netbox_server.cpp)
target_include_directories(hz_test_netbox_server PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(hz_test_netbox_server PUBLIC hz_test_sync_server nlohmann_json::nlohmann_json)

hz_test(netbox_http_test netbox SOURCES ${CMAKE_CURRENT_LIST_DIR}/netbox_http_test.cpp
  LIBS hz_netbox_http hz_test_netbox_server hz_test_support)
hz_test(netbox_rows_test netbox SOURCES ${CMAKE_CURRENT_LIST_DIR}/netbox_rows_test.cpp
  LIBS hz_test_dispatch_rig hz_test_netbox_server)
