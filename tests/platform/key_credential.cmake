# Runs gnome-keyring on a private bus: kept out of the sanitizer run.
hz_test(key_credential_test "platform;nosan" SOURCES ${CMAKE_CURRENT_LIST_DIR}/key_credential_test.cpp
        LIBS hz_key_credential hz_test_support)
