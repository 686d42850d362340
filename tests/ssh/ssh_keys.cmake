add_library(hz_key_fixtures STATIC ${CMAKE_CURRENT_LIST_DIR}/key_fixtures.cpp)
target_link_libraries(hz_key_fixtures PUBLIC hz_sshd_fixture)
hz_test(ssh_key_codec_test ssh SOURCES ${CMAKE_CURRENT_LIST_DIR}/key_codec_test.cpp
        LIBS hz_ssh_vault_keys hz_key_fixtures)
hz_test(ssh_vault_keys_test ssh SOURCES ${CMAKE_CURRENT_LIST_DIR}/vault_ssh_keys_test.cpp
        LIBS hz_ssh_vault_keys hz_key_fixtures)
hz_test(ssh_key_rows_test ssh SOURCES ${CMAKE_CURRENT_LIST_DIR}/ssh_key_rows_test.cpp
        LIBS hz_test_dispatch_rig hz_sshd_fixture)
hz_test(ssh_key_line_test ssh SOURCES ${CMAKE_CURRENT_LIST_DIR}/ssh_key_line_test.cpp LIBS hz_ssh_key_scripts)
hz_test(ssh_remote_keys_test ssh SOURCES ${CMAKE_CURRENT_LIST_DIR}/ssh_remote_keys_test.cpp
        LIBS hz_ssh_key_scripts hz_sshd_fixture)
hz_test(ssh_remote_keys_parse_test ssh SOURCES ${CMAKE_CURRENT_LIST_DIR}/ssh_remote_keys_parse_test.cpp
        LIBS hz_ssh_key_scripts)
