# Vault file format: Argon2id, AES-256-GCM, gzip, atomic replacement.
# hz_vault_doc (vault_document.cmake) holds the JSON pull reader the header shares
# and the document model the whole-file functions fill.
add_library(hz_vault_file STATIC
  ${CMAKE_CURRENT_LIST_DIR}/kdf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vault_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vault_file_document.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vault_file_header.cpp)
target_link_libraries(hz_vault_file PUBLIC hz_common_base hz_vault_doc PRIVATE PkgConfig::ARGON2 OpenSSL::Crypto ZLIB::ZLIB)
