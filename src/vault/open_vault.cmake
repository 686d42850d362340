# The open vault and the vault commands, as plain functions the dispatcher calls.
add_library(hz_vault STATIC
  ${CMAKE_CURRENT_LIST_DIR}/open_vault.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vault_commands.cpp)
target_link_libraries(hz_vault PUBLIC hz_common hz_vault_file hz_vault_doc hz_merge PRIVATE OpenSSL::Crypto)

# The rows of these commands in the shell's command table (the shell links this library).
add_library(hz_vault_rows STATIC ${CMAKE_CURRENT_LIST_DIR}/vault_commands_rows.cpp)
target_link_libraries(hz_vault_rows PUBLIC hz_vault hz_commands hz_ssh hz_biometric hz_key_credential)
