hz_test(vault_commands_test vault SOURCES ${CMAKE_CURRENT_LIST_DIR}/vault_commands_test.cpp LIBS hz_app hz_test_cheap_kdf)
hz_test(vault_save_text_test vault SOURCES ${CMAKE_CURRENT_LIST_DIR}/save_text_test.cpp
  LIBS hz_app hz_shell_core hz_test_cheap_kdf hz_test_support)
