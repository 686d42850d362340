# Agent deployment over SSH: the marker readers and the scripts (plain text, no session), the
# script runner on an authenticated connection, the connect step shared with the update, the
# deployment and its command-table rows.
add_library(hz_agent_deploy_scripts STATIC
  ${CMAKE_CURRENT_LIST_DIR}/agent_markers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/agent_deploy_scripts.cpp)
target_link_libraries(hz_agent_deploy_scripts PUBLIC hz_common_base)
add_library(hz_agent_script_runner STATIC ${CMAKE_CURRENT_LIST_DIR}/agent_script_runner.cpp)
target_link_libraries(hz_agent_script_runner PUBLIC hz_agent_deploy_scripts hz_ssh)
add_library(hz_agent_deploy STATIC
  ${CMAKE_CURRENT_LIST_DIR}/agent_connect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/agent_deploy.cpp)
target_link_libraries(hz_agent_deploy PUBLIC hz_agent_script_runner)
# The row of ombix_deploy_agent, on the agent server through ombix_call (linked into hz_agent_rows).
add_library(hz_agent_deploy_rows STATIC ${CMAKE_CURRENT_LIST_DIR}/agent_deploy_rows.cpp)
target_link_libraries(hz_agent_deploy_rows PUBLIC hz_agent_deploy hz_agent_rows)
