# Vault file format: Argon2id, AES-256-GCM, gzip, atomic replacement.
add_library(hz_vault_file STATIC
  ${CMAKE_CURRENT_LIST_DIR}/kdf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vault_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vault_file_header.cpp)
target_link_libraries(hz_vault_file PUBLIC hz_common PRIVATE PkgConfig::ARGON2 OpenSSL::Crypto ZLIB::ZLIB)

# The same format on whole vault documents (vault_document.cmake sorts before this file).
if(TARGET hz_vault_doc)
  target_sources(hz_vault_file PRIVATE ${CMAKE_CURRENT_LIST_DIR}/vault_file_document.cpp)
  target_link_libraries(hz_vault_file PUBLIC hz_vault_doc)
endif()
