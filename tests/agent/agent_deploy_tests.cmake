hz_test(agent_deploy_readers_test agent SOURCES ${CMAKE_CURRENT_LIST_DIR}/agent_deploy_readers_test.cpp
        LIBS hz_agent_deploy_scripts)
# Stub commands of a managed host and the private mount namespace they run in.
add_library(hz_agent_host_stubs STATIC ${CMAKE_CURRENT_LIST_DIR}/agent_host_stubs.cpp)
target_include_directories(hz_agent_host_stubs PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(hz_agent_host_stubs PUBLIC hz_sshd_fixture)
hz_test(agent_deploy_scripts_test agent SOURCES ${CMAKE_CURRENT_LIST_DIR}/agent_deploy_scripts_test.cpp
        LIBS hz_agent_deploy_scripts hz_agent_host_stubs)
# A managed host over SSH: sshd with real sudo in a private mount namespace.
add_library(hz_agent_sshd_rig STATIC ${CMAKE_CURRENT_LIST_DIR}/agent_sshd_rig.cpp)
target_link_libraries(hz_agent_sshd_rig PUBLIC hz_agent_host_stubs hz_ssh)
hz_test(agent_script_runner_test agent SOURCES ${CMAKE_CURRENT_LIST_DIR}/agent_script_runner_test.cpp
        LIBS hz_agent_script_runner hz_agent_sshd_rig)
# The agent server's side of a deployment: the stub installer over HTTP and the deployment's port.
add_library(hz_agent_server_fake STATIC ${CMAKE_CURRENT_LIST_DIR}/agent_server_fake.cpp)
target_link_libraries(hz_agent_server_fake PUBLIC hz_agent_deploy hz_agent_host_stubs)
hz_test(agent_deploy_test agent SOURCES ${CMAKE_CURRENT_LIST_DIR}/agent_deploy_test.cpp
        LIBS hz_agent_deploy hz_agent_server_fake hz_agent_sshd_rig)
hz_test(agent_deploy_row_test agent SOURCES ${CMAKE_CURRENT_LIST_DIR}/agent_deploy_row_test.cpp
        LIBS hz_agent_deploy_rows hz_agent_server_fake hz_agent_sshd_rig hz_test_agent_server hz_vault hz_test_support)
hz_test(agent_update_scripts_test agent SOURCES ${CMAKE_CURRENT_LIST_DIR}/agent_update_scripts_test.cpp
        LIBS hz_agent_update_scripts hz_agent_host_stubs)
hz_test(agent_update_test agent SOURCES ${CMAKE_CURRENT_LIST_DIR}/agent_update_test.cpp
        LIBS hz_agent_update hz_agent_server_fake hz_agent_sshd_rig)
hz_test(agent_update_row_test agent SOURCES ${CMAKE_CURRENT_LIST_DIR}/agent_update_row_test.cpp
        LIBS hz_agent_update hz_agent_deploy_rows hz_agent_server_fake hz_agent_sshd_rig hz_test_agent_server hz_vault
             hz_test_support)
