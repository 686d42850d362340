# Key-management scripts on servers: the key line, the scripts and their runner, the three
# commands, and their command-table rows (linked into hz_ssh_rows).
add_library(hz_ssh_key_scripts STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ssh_key_line.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ssh_key_scripts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ssh_remote_keys.cpp)
target_link_libraries(hz_ssh_key_scripts PUBLIC hz_ssh hz_ssh_vault_keys)
add_library(hz_ssh_remote_key_rows STATIC ${CMAKE_CURRENT_LIST_DIR}/ssh_remote_key_rows.cpp)
target_link_libraries(hz_ssh_remote_key_rows PUBLIC hz_ssh_key_scripts hz_commands)
target_link_libraries(hz_ssh_rows PUBLIC hz_ssh_remote_key_rows)
