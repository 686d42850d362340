# Quick unlock with a platform key credential: the registry file and the enrolment and unlock steps.
add_library(hz_biometric STATIC
  ${CMAKE_CURRENT_LIST_DIR}/biometric_registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/biometric.cpp)
target_link_libraries(hz_biometric PUBLIC hz_common hz_key_credential hz_vault hz_vault_file hz_vault_doc
  PRIVATE OpenSSL::Crypto)
