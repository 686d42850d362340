# The SFTP client (own packet codec over a libssh channel), sessions, browsing and transfers.
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
# The packet codec alone: what the fuzz target links.
add_library(hz_sftp_packet STATIC ${CMAKE_CURRENT_LIST_DIR}/sftp_packet.cpp)
target_link_libraries(hz_sftp_packet PUBLIC hz_common_base)
add_library(hz_sftp STATIC
  ${CMAKE_CURRENT_LIST_DIR}/sftp_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sftp_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sftp_browse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sftp_transfer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sftp_tree.cpp)
target_link_libraries(hz_sftp PUBLIC hz_sftp_packet hz_sftp_sessions hz_ssh hz_commands PkgConfig::GLIB)
# The command-table rows; the composition root links this library.
add_library(hz_sftp_rows STATIC ${CMAKE_CURRENT_LIST_DIR}/sftp_rows.cpp)
target_link_libraries(hz_sftp_rows PUBLIC hz_sftp hz_commands)
