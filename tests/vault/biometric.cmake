hz_test(biometric_test vault SOURCES ${CMAKE_CURRENT_LIST_DIR}/biometric_test.cpp
        LIBS hz_biometric hz_vault_rows hz_test_dispatch_rig OpenSSL::Crypto)
