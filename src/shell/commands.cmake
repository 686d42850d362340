# The dispatcher, the command table and the small commands of the shell.
add_library(hz_commands STATIC
  ${CMAKE_CURRENT_LIST_DIR}/command_args.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dispatcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/utility_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rdp_launch.cpp)
target_link_libraries(hz_commands PUBLIC hz_common hz_sftp_sessions hz_rdp_sessions hz_sync_state hz_ombix_state
  hz_platform_desktop hz_vault_doc hz_biometric)
# Owners of rows in the table link their libraries here, e.g.
#   target_link_libraries(hz_commands PUBLIC hz_ssh)
target_link_libraries(hz_commands PUBLIC hz_vault_rows)
target_link_libraries(hz_commands PUBLIC hz_ssh_rows)
target_link_libraries(hz_commands PUBLIC hz_sftp_rows)
