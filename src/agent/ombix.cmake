# The agent-server client (through the sync server) and its thin commands.
add_library(hz_ombix STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ombix_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ombix_commands.cpp)
target_link_libraries(hz_ombix PUBLIC hz_sync_client hz_common)

# Agent links and host facts, and the inventory push.
add_library(hz_agent STATIC
  ${CMAKE_CURRENT_LIST_DIR}/agent_links.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ombix_inventory.cpp)
target_link_libraries(hz_agent PUBLIC hz_ombix hz_ombix_state hz_host_info hz_vault_doc PRIVATE OpenSSL::Crypto)

# The rows of the agent commands (the composition root links this library).
add_library(hz_agent_rows STATIC ${CMAKE_CURRENT_LIST_DIR}/agent_rows.cpp)
target_link_libraries(hz_agent_rows PUBLIC hz_agent hz_commands)

# The Windows enrolment (a registration and the PowerShell command) and its row.
add_library(hz_windows_enrollment STATIC ${CMAKE_CURRENT_LIST_DIR}/windows_enrollment.cpp)
target_link_libraries(hz_windows_enrollment PUBLIC hz_ombix)
add_library(hz_windows_enrollment_rows STATIC ${CMAKE_CURRENT_LIST_DIR}/windows_enrollment_rows.cpp)
target_link_libraries(hz_windows_enrollment_rows PUBLIC hz_windows_enrollment hz_agent_rows hz_commands)
