# The agent test server (the sync test server with the agent routes) and the agent-server tests.
add_library(hz_test_agent_server STATIC ${CMAKE_CURRENT_LIST_DIR}/agent_server.cpp)
target_include_directories(hz_test_agent_server PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(hz_test_agent_server PUBLIC hz_test_sync_server nlohmann_json::nlohmann_json)

hz_test(ombix_client_test agent SOURCES ${CMAKE_CURRENT_LIST_DIR}/ombix_client_test.cpp
  LIBS hz_ombix hz_vault hz_test_agent_server hz_test_support)
hz_test(ombix_commands_test agent SOURCES ${CMAKE_CURRENT_LIST_DIR}/ombix_commands_test.cpp
  LIBS hz_ombix hz_vault hz_test_agent_server hz_test_support)
hz_test(agent_links_test agent SOURCES ${CMAKE_CURRENT_LIST_DIR}/agent_links_test.cpp
  LIBS hz_agent hz_vault hz_test_agent_server hz_test_support)
hz_test(ombix_inventory_test agent SOURCES ${CMAKE_CURRENT_LIST_DIR}/ombix_inventory_test.cpp
  LIBS hz_agent hz_vault hz_test_agent_server hz_test_support hz_test_dispatch_rig)
hz_test(windows_enrollment_test agent SOURCES ${CMAKE_CURRENT_LIST_DIR}/windows_enrollment_test.cpp
  LIBS hz_windows_enrollment hz_vault hz_test_agent_server hz_test_support)
