# The vault's SSH key store and its command rows (hz_ssh_rows links them).
add_library(hz_ssh_vault_keys STATIC
  ${CMAKE_CURRENT_LIST_DIR}/key_comment.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vault_ssh_keys.cpp)
target_link_libraries(hz_ssh_vault_keys PUBLIC hz_ssh hz_ssh_keys hz_vault)
add_library(hz_ssh_key_rows STATIC ${CMAKE_CURRENT_LIST_DIR}/ssh_key_rows.cpp)
target_link_libraries(hz_ssh_key_rows PUBLIC hz_ssh_vault_keys hz_commands)
target_link_libraries(hz_ssh_rows PUBLIC hz_ssh_key_rows)
