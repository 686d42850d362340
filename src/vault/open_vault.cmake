# The open vault and the vault commands, as plain functions the dispatcher calls.
add_library(hz_vault STATIC
  ${CMAKE_CURRENT_LIST_DIR}/open_vault.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vault_commands.cpp)
target_link_libraries(hz_vault PUBLIC hz_common hz_vault_file hz_vault_doc hz_merge PRIVATE OpenSSL::Crypto)

# The rows of the vault and quick-unlock commands (the composition root links this library).
add_library(hz_vault_rows STATIC ${CMAKE_CURRENT_LIST_DIR}/vault_rows.cpp ${CMAKE_CURRENT_LIST_DIR}/biometric_rows.cpp)
target_link_libraries(hz_vault_rows PUBLIC hz_vault hz_commands hz_biometric hz_key_credential)
