# Events, frame batches, the certificate record, the connection rules and the relay of RDP sessions.
add_library(hz_rdp STATIC
  ${CMAKE_CURRENT_LIST_DIR}/rdp_events.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rdp_frames.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rdp_pointer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/known_rdp_certificates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rdp_connect_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rdp_relay.cpp)
target_link_libraries(hz_rdp PUBLIC hz_rdp_sessions hz_common hz_commands hz_vault_doc PkgConfig::LZ4 OpenSSL::Crypto)
# The command-table rows; the composition root links this library.
add_library(hz_rdp_rows STATIC ${CMAKE_CURRENT_LIST_DIR}/rdp_rows.cpp)
target_link_libraries(hz_rdp_rows PUBLIC hz_rdp hz_rdp_connect hz_commands)
# CF_DIB to and from pixels: bytes in, values out (the fuzz target links it alone).
add_library(hz_rdp_clipboard_dib STATIC ${CMAKE_CURRENT_LIST_DIR}/clipboard_dib.cpp)
target_link_libraries(hz_rdp_clipboard_dib PUBLIC hz_common_base)
# The clipboard without the channel: shared state, the session side with its copies of server
# files, and the local clipboard with its watcher over the desktop's clipboard.
add_library(hz_rdp_clipboard STATIC ${CMAKE_CURRENT_LIST_DIR}/rdp_clipboard.cpp ${CMAKE_CURRENT_LIST_DIR}/rdp_local_clipboard.cpp)
target_link_libraries(hz_rdp_clipboard PUBLIC hz_rdp_clipboard_dib hz_common hz_platform_desktop)
# The connection sequence on FreeRDP, the session loop, the clipboard channel and the pointer callbacks.
add_library(hz_rdp_connect STATIC ${CMAKE_CURRENT_LIST_DIR}/rdp_connection.cpp ${CMAKE_CURRENT_LIST_DIR}/rdp_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rdp_clipboard_channel.cpp ${CMAKE_CURRENT_LIST_DIR}/rdp_pointer_callbacks.cpp)
target_link_libraries(hz_rdp_connect PUBLIC hz_rdp hz_rdp_clipboard PkgConfig::FREERDP)
