# The host-facts reader and writer: plain text in, JSON out (no session; the fuzz target links it).
add_library(hz_host_info STATIC ${CMAKE_CURRENT_LIST_DIR}/host_info_parse.cpp ${CMAKE_CURRENT_LIST_DIR}/host_info_write.cpp)
target_link_libraries(hz_host_info PUBLIC hz_common_base)

add_library(hz_ssh STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ssh_sessions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ssh_target.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ssh_keys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/known_host_keys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ssh_events.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ssh_connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ssh_terminal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ssh_exec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_facts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/probe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/local_keys.cpp)
target_link_libraries(hz_ssh PUBLIC hz_common hz_commands hz_vault_doc hz_host_info hz_ssh_keys PkgConfig::LIBSSH)
# The command-table rows; the composition root links this library.
add_library(hz_ssh_rows STATIC ${CMAKE_CURRENT_LIST_DIR}/ssh_rows.cpp ${CMAKE_CURRENT_LIST_DIR}/host_facts_rows.cpp)
target_link_libraries(hz_ssh_rows PUBLIC hz_ssh hz_commands)
