# The key codec: model, file readers and writer, key derivations, generation (OpenSSL, libargon2).
add_library(hz_ssh_keys STATIC
  ${CMAKE_CURRENT_LIST_DIR}/keys/private_key.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keys/private_key_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keys/openssh_key_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keys/openssh_key_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keys/pem_key_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keys/putty_key_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keys/bcrypt_pbkdf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keys/blowfish_pi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keys/key_generation.cpp)
target_link_libraries(hz_ssh_keys PUBLIC hz_common_base OpenSSL::Crypto PkgConfig::ARGON2)
