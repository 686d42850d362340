# The strict readers and writers of the server's replies: no event loop, so the fuzz target links them alone.
add_library(hz_sync_replies STATIC ${CMAKE_CURRENT_LIST_DIR}/sync_replies.cpp)
target_link_libraries(hz_sync_replies PUBLIC hz_common_base)

# The sync server client: its requests on the HTTP client, the login and the connection test.
add_library(hz_sync_client STATIC
  ${CMAKE_CURRENT_LIST_DIR}/sync_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sync_http.cpp)
target_link_libraries(hz_sync_client PUBLIC hz_sync_replies hz_sync_state hz_http)

# The rows of the synchronisation commands (the composition root links this library).
add_library(hz_sync_rows STATIC ${CMAKE_CURRENT_LIST_DIR}/sync_rows.cpp)
target_link_libraries(hz_sync_rows PUBLIC hz_sync_stream hz_commands)

# The sync cycle: fetch, open, merge, write, push.
add_library(hz_sync_cycle STATIC ${CMAKE_CURRENT_LIST_DIR}/sync_cycle.cpp)
target_link_libraries(hz_sync_cycle PUBLIC hz_sync_client hz_vault hz_merge hz_vault_file)

# The push after a local change and the server's event stream.
add_library(hz_sync_stream STATIC ${CMAKE_CURRENT_LIST_DIR}/sync_stream.cpp)
target_link_libraries(hz_sync_stream PUBLIC hz_sync_cycle)
