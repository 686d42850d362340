# Key credentials: the provider interface and its Secret Service implementation.
add_library(hz_key_credential STATIC ${CMAKE_CURRENT_LIST_DIR}/key_credential_secret_service.cpp)
target_link_libraries(hz_key_credential PUBLIC hz_common PRIVATE PkgConfig::SECRET OpenSSL::Crypto)
