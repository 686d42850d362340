# The open vault and the vault commands, as plain functions the dispatcher calls.
add_library(hz_vault STATIC
  ${CMAKE_CURRENT_LIST_DIR}/open_vault.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vault_commands.cpp)
target_link_libraries(hz_vault PUBLIC hz_common hz_vault_file hz_vault_doc hz_merge PRIVATE OpenSSL::Crypto)
