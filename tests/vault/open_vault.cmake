hz_test(open_vault_test vault SOURCES ${CMAKE_CURRENT_LIST_DIR}/open_vault_test.cpp LIBS hz_vault hz_test_cheap_kdf)
