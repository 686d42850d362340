# The NetBox client's settings and reply reading, and the export run's decisions over fetched data.
add_library(hz_netbox STATIC
  ${CMAKE_CURRENT_LIST_DIR}/netbox_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/netbox_reply.cpp
  ${CMAKE_CURRENT_LIST_DIR}/netbox_export.cpp
  ${CMAKE_CURRENT_LIST_DIR}/netbox_run.cpp)
target_link_libraries(hz_netbox PUBLIC hz_common hz_vault_doc)
