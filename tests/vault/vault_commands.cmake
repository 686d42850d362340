hz_test(vault_commands_test vault SOURCES ${CMAKE_CURRENT_LIST_DIR}/vault_commands_test.cpp LIBS hz_app)
target_include_directories(vault_commands_test PRIVATE ${PROJECT_SOURCE_DIR}/tests)
