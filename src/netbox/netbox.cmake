# The NetBox client's settings and reply reading, and the export run's decisions over fetched data:
# no event loop, so the fuzz target links them alone.
add_library(hz_netbox_rules STATIC
  ${CMAKE_CURRENT_LIST_DIR}/netbox_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/netbox_reply.cpp
  ${CMAKE_CURRENT_LIST_DIR}/netbox_export.cpp)
target_link_libraries(hz_netbox_rules PUBLIC hz_common_base hz_vault_doc)

# The export run and the settings check over a request function.
add_library(hz_netbox STATIC ${CMAKE_CURRENT_LIST_DIR}/netbox_run.cpp)
target_link_libraries(hz_netbox PUBLIC hz_netbox_rules hz_common)

# NetBox requests on the HTTP client.
add_library(hz_netbox_http STATIC ${CMAKE_CURRENT_LIST_DIR}/netbox_http.cpp)
target_link_libraries(hz_netbox_http PUBLIC hz_netbox hz_http)

# The rows of netbox_test and netbox_sync (the composition root links this library).
add_library(hz_netbox_rows STATIC ${CMAKE_CURRENT_LIST_DIR}/netbox_rows.cpp)
target_link_libraries(hz_netbox_rows PUBLIC hz_netbox_http hz_commands hz_vault)
