hz_test(commands_dispatch_test shell SOURCES ${CMAKE_CURRENT_LIST_DIR}/commands_dispatch_test.cpp
        LIBS hz_commands PkgConfig::GTK)
hz_test(settings_file_test shell SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_file_test.cpp LIBS hz_commands)
