hz_test(commands_dispatch_test shell SOURCES ${CMAKE_CURRENT_LIST_DIR}/commands_dispatch_test.cpp
        LIBS hz_commands PkgConfig::GTK)
hz_test(settings_file_test shell SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_file_test.cpp LIBS hz_commands)
hz_test(utility_commands_test shell SOURCES ${CMAKE_CURRENT_LIST_DIR}/utility_commands_test.cpp LIBS hz_commands)
# A private X server and GTK: kept out of the sanitizer run.
hz_test(utility_clipboard_test "shell;nosan" SOURCES ${CMAKE_CURRENT_LIST_DIR}/utility_clipboard_test.cpp
        LIBS hz_commands PkgConfig::GTK)
hz_test(commands_table_test shell SOURCES ${CMAKE_CURRENT_LIST_DIR}/commands_table_test.cpp LIBS hz_commands)
hz_test(rdp_launch_test shell SOURCES ${CMAKE_CURRENT_LIST_DIR}/rdp_launch_test.cpp LIBS hz_commands)
# Real X server, FreeRDP shadow server and client: kept out of the sanitizer run.
hz_test(rdp_launch_real_test "shell;nosan" SOURCES ${CMAKE_CURRENT_LIST_DIR}/rdp_launch_real_test.cpp LIBS hz_commands)
hz_test(commands_states_test shell SOURCES ${CMAKE_CURRENT_LIST_DIR}/commands_states_test.cpp LIBS hz_commands)
