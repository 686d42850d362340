hz_test(rdp_unit_test rdp SOURCES ${CMAKE_CURRENT_LIST_DIR}/rdp_input_test.cpp ${CMAKE_CURRENT_LIST_DIR}/rdp_input_state_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/rdp_sessions_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/rdp_frames_test.cpp ${CMAKE_CURRENT_LIST_DIR}/known_rdp_certificates_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/rdp_connect_rules_test.cpp ${CMAKE_CURRENT_LIST_DIR}/rdp_pointer_test.cpp
        LIBS hz_rdp hz_rdp_rows PkgConfig::LZ4)
# FreeRDP against a small X.224 responder on loopback.
hz_test(rdp_connect_test rdp SOURCES ${CMAKE_CURRENT_LIST_DIR}/rdp_connect_test.cpp LIBS hz_rdp_connect hz_vault_doc)
# Real X server and FreeRDP shadow server: kept out of the sanitizer run, as the other shadow tests.
hz_test(rdp_shadow_test "rdp;nosan" SOURCES ${CMAKE_CURRENT_LIST_DIR}/rdp_shadow_test.cpp
        LIBS hz_rdp_connect hz_vault_doc hz_test_support)
