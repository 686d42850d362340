hz_test(vault_file_test vault SOURCES ${CMAKE_CURRENT_LIST_DIR}/vault_file_test.cpp LIBS hz_vault_file hz_test_support OpenSSL::Crypto)
hz_test(vault_file_interop_test vault SOURCES ${CMAKE_CURRENT_LIST_DIR}/vault_file_interop_test.cpp LIBS hz_vault hz_test_support)
