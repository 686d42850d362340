# Agent update over SSH: the detection and update scripts with their readers (plain text), the
# update itself on the deployment's runner, and its command-table row.
add_library(hz_agent_update_scripts STATIC ${CMAKE_CURRENT_LIST_DIR}/agent_update_scripts.cpp)
target_link_libraries(hz_agent_update_scripts PUBLIC hz_agent_deploy_scripts)
add_library(hz_agent_update STATIC ${CMAKE_CURRENT_LIST_DIR}/agent_update.cpp)
target_link_libraries(hz_agent_update PUBLIC hz_agent_update_scripts hz_agent_deploy hz_agent)
add_library(hz_agent_update_rows STATIC ${CMAKE_CURRENT_LIST_DIR}/agent_update_rows.cpp)
target_link_libraries(hz_agent_update_rows PUBLIC hz_agent_update hz_agent_deploy_rows)
