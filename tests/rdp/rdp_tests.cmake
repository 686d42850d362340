hz_test(rdp_unit_test rdp SOURCES ${CMAKE_CURRENT_LIST_DIR}/rdp_input_test.cpp ${CMAKE_CURRENT_LIST_DIR}/rdp_input_state_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/rdp_sessions_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/rdp_frames_test.cpp ${CMAKE_CURRENT_LIST_DIR}/known_rdp_certificates_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/rdp_connect_rules_test.cpp ${CMAKE_CURRENT_LIST_DIR}/rdp_pointer_test.cpp
        LIBS hz_rdp hz_rdp_rows PkgConfig::LZ4)
# The clipboard without a channel: callbacks' choices, DIB, serving and copying files, the watcher.
hz_test(rdp_clipboard_test rdp SOURCES ${CMAKE_CURRENT_LIST_DIR}/rdp_clipboard_test.cpp LIBS hz_rdp_clipboard hz_test_support)
# FreeRDP against a small X.224 responder on loopback.
hz_test(rdp_connect_test rdp SOURCES ${CMAKE_CURRENT_LIST_DIR}/rdp_connect_test.cpp LIBS hz_rdp_connect hz_vault_doc)
# Real X server and FreeRDP shadow server: kept out of the sanitizer run, as the other shadow tests.
hz_test(rdp_shadow_test "rdp;nosan" SOURCES ${CMAKE_CURRENT_LIST_DIR}/rdp_shadow_test.cpp
        LIBS hz_rdp_connect hz_vault_doc hz_test_support PkgConfig::LZ4)
# The scripted server on FreeRDP's server library: tests only.
pkg_check_modules(FREERDP_SERVER REQUIRED IMPORTED_TARGET freerdp-server2)
add_library(hz_test_scripted_rdp STATIC ${CMAKE_CURRENT_LIST_DIR}/scripted_rdp_server.cpp)
target_include_directories(hz_test_scripted_rdp PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(hz_test_scripted_rdp PUBLIC PkgConfig::FREERDP_SERVER PkgConfig::FREERDP)
# The session loop against the scripted server: resize, reactivation, endings. FreeRDP 2.11's
# server side leaks the TLS key and certificate it reads for every connection, so no leak check.
hz_test(rdp_scripted_test "rdp;nosan" SOURCES ${CMAKE_CURRENT_LIST_DIR}/rdp_scripted_test.cpp
        LIBS hz_rdp_connect hz_vault_doc hz_test_support hz_test_scripted_rdp PkgConfig::LZ4)
# The clipboard end to end: scripted server, Xvfb with xclip, the GTK clipboard on its own thread
# (the same server leaks, and GTK's one-time allocations would read as leaks too).
hz_test(rdp_clipboard_live_test "rdp;nosan" SOURCES ${CMAKE_CURRENT_LIST_DIR}/rdp_clipboard_live_test.cpp
        LIBS hz_rdp_connect hz_vault_doc hz_test_support hz_test_scripted_rdp PkgConfig::LZ4 PkgConfig::GTK)
